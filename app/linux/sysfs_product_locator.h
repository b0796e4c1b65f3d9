// The product on Linux: the first SCSI CD-ROM device in sysfs whose USB
// device has the product's ids, reached through SG_IO on its sg node, which
// is opened, checked and locked when the run opens the product.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/product_locator.h"
#include "devloc/linux/sysfs_product_finder.h"
#include "scsi/linux/sg_node.h"

class SysfsProductLocator : public ProductLocator {
 public:
  // refusesBuiltInImage: the program carries the generated test image, so
  // that mode A would write code that cannot run into the product's flash;
  // Open refuses it.
  explicit SysfsProductLocator(std::string sysfsRoot = "/sys",
                               const SgNodeCalls& calls = SystemSgNodeCalls(),
                               bool refusesBuiltInImage = false)
      : sysfsRoot_(std::move(sysfsRoot)), calls_(&calls), refusesBuiltInImage_(refusesBuiltInImage) {}

  // A node (/dev/sgN) or a sysfs path: FindProduct looks for that product
  // alone (see FindChosenProductInSysfs).
  [[nodiscard]] bool ChooseDevice(const std::string& name, std::string* error) override;

  // Searches sysfs, each time it is called, and keeps the product found.
  [[nodiscard]] bool FindProduct(ProductIdentity* identity) override;

  // Opens the found product's node read-write, checks that it is the node
  // sysfs gave (a character device with the entry's device number) and
  // locks it for the run, then binds the SG_IO transport to it. Unusable,
  // with a line that says what is missing and how to run the program, when
  // the node cannot be opened, checked or locked, or for mode A in a build
  // that refuses its built-in image.
  [[nodiscard]] ProductAccess Open(RunMode mode) override;

  // The sg node, the sr node (the lowest-numbered of the SCSI device) and
  // the USB device's sysfs path of the product found last.
  ProductLocation LocationFound() override;
  // Every product in sysfs (or the chosen one), in the order of their sr
  // nodes.
  std::vector<FoundProduct> FindProducts() override;
  std::unique_ptr<ProductLocator> NewOfTheSameKind() const override;

 private:
  std::string sysfsRoot_;
  const SgNodeCalls* calls_;
  bool refusesBuiltInImage_;
  std::optional<std::string> chosen_;
  std::optional<SysfsProduct> product_;
};
