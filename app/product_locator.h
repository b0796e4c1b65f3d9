// Where the product is and how to reach it: the drive-letter scan on Windows
// (and over the emulated machine), sysfs and SG_IO on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "devloc/product_ids.h"
#include "scsi/scsi_transport.h"

struct ProductIdentity {
  char vendorId[kIdentityFieldSize];   // "3A7C", as printed after "0x"
  char productId[kIdentityFieldSize];  // "01D6"
  char revision[kIdentityFieldSize];   // bcdDevice, four upper-case hex digits
};

// Where a product is: its drive letter on Windows; its sg node, its sr node
// and its USB device's sysfs path on Linux.
struct ProductLocation {
  std::string drive;                  // "E:"
  std::string sgNode;                 // "/dev/sg2"
  std::optional<std::string> srNode;  // "/dev/sr0", when it has one
  std::string usbDevice;              // "/sys/devices/pci0000:00/.../1-1"

  // What names it on the command line (--drive, --device) and in front of
  // the lines of a run among several: "E:", "/dev/sg2".
  const std::string& Name() const { return drive.empty() ? sgNode : drive; }
  // What the lines of its run begin with, among several: "E: ", "/dev/sg2: ".
  std::string LinePrefix() const { return Name() + (Name().back() == ':' ? " " : ": "); }
};

// A product found, and where it is.
struct FoundProduct {
  ProductIdentity identity;
  ProductLocation location;
};

// How a run reaches the product it found.
struct ProductAccess {
  // The transport bound to it; null when none could be bound (the run's
  // channel then fails to open, and the run ends as the procedure says).
  std::unique_ptr<ScsiTransport> transport;
  // Not empty when the product cannot be used at all: the one line that
  // says why and what to do, and the reason for the report. Nothing was
  // sent to the product.
  std::string unusableLine;
  std::string unusableReason;

  bool Usable() const { return unusableLine.empty(); }
};

// A locator looks when FindProduct is called, every time it is called (a
// run calls it once), and keeps what it found last for Open.
class ProductLocator {
 public:
  virtual ~ProductLocator() = default;
  // Makes FindProduct look at the named device alone (a drive "E:" on
  // Windows, a node or sysfs path on Linux). False with *error when the
  // name is not one this locator takes; then nothing changed.
  [[nodiscard]] virtual bool ChooseDevice(const std::string& name, std::string* error) {
    (void)name;
    *error = "this program cannot choose a device";
    return false;
  }
  // Looks for the product now; true with its USB identity when found.
  [[nodiscard]] virtual bool FindProduct(ProductIdentity* identity) = 0;
  // Opens the product that FindProduct found last, for a run of mode: the
  // checks that it can be used, then a transport bound to it. Without a
  // product found, an access with no transport.
  [[nodiscard]] virtual ProductAccess Open(RunMode mode) = 0;

  // Where the product that FindProduct found last is (empty before).
  virtual ProductLocation LocationFound() { return ProductLocation(); }

  // Every product there is now (the chosen device alone, when one is), in
  // the order in which a run would take them, each with where it is.
  // Nothing is sent to any. This one gives what FindProduct finds.
  virtual std::vector<FoundProduct> FindProducts() {
    std::vector<FoundProduct> found(1);
    if (!FindProduct(&found[0].identity)) return {};
    found[0].location = LocationFound();
    return found;
  }

  // A new locator of this kind, with nothing chosen and nothing found, for
  // another run in this process (each product of --all has its own); null
  // when this locator has no such thing.
  virtual std::unique_ptr<ProductLocator> NewOfTheSameKind() const { return nullptr; }
};
