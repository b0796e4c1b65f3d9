// Where the product is and how to reach it: the drive-letter scan on Windows
// (and over the emulated machine), sysfs and SG_IO on Linux.
#pragma once

#include <memory>
#include <string>

#include "devloc/product_ids.h"
#include "scsi/scsi_transport.h"

struct ProductIdentity {
  char vendorId[kIdentityFieldSize];   // "3A7C", as printed after "0x"
  char productId[kIdentityFieldSize];  // "01D6"
  char revision[kIdentityFieldSize];   // bcdDevice, four upper-case hex digits
};

class ProductLocator {
 public:
  virtual ~ProductLocator() = default;
  // Looks for the product; true with its USB identity when found.
  [[nodiscard]] virtual bool FindProduct(ProductIdentity* identity) = 0;
  // A transport bound to the product that FindProduct found; null when it
  // cannot be reached.
  [[nodiscard]] virtual std::unique_ptr<ScsiTransport> OpenTransport() = 0;
  // Makes FindProduct look at the named device alone (a drive "E:" on
  // Windows, a node or sysfs path on Linux). False with *error when the
  // name is not one this locator takes; then nothing changed.
  [[nodiscard]] virtual bool ChooseDevice(const std::string& name, std::string* error) {
    (void)name;
    *error = "this program cannot choose a device";
    return false;
  }
};
