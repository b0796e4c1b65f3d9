// The product on Linux: the first SCSI CD-ROM device in sysfs whose USB
// device has the product's ids, reached through SG_IO on its sg node.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/product_locator.h"
#include "devloc/linux/sysfs_product_finder.h"
#include "scsi/linux/sg_node.h"

class SysfsProductLocator : public ProductLocator {
 public:
  explicit SysfsProductLocator(std::string sysfsRoot = "/sys",
                               const SgNodeCalls& calls = SystemSgNodeCalls())
      : sysfsRoot_(std::move(sysfsRoot)), calls_(&calls) {}

  // Searches sysfs once; later calls give the product found first, so that
  // the node checked at start-up is the one the run uses.
  [[nodiscard]] bool FindProduct(ProductIdentity* identity) override;

  // The start-up check: opens the found product's node read-write, checks
  // that it is the node sysfs gave (a character device with the entry's
  // device number) and locks it for the run. True when it is open;
  // otherwise *failureLine says what is missing and how to run the program.
  // Only after FindProduct found it.
  [[nodiscard]] bool OpenNode(std::string* failureLine);

  // The SG_IO transport on the node that OpenNode opened (or that is opened
  // now); null when there is no product or the node cannot be opened.
  [[nodiscard]] std::unique_ptr<ScsiTransport> OpenTransport() override;

  // A node (/dev/sgN) or a sysfs path: FindProduct looks for that product
  // alone (see FindChosenProductInSysfs). Only before the first search.
  [[nodiscard]] bool ChooseDevice(const std::string& name, std::string* error) override;

 private:
  std::string sysfsRoot_;
  const SgNodeCalls* calls_;
  bool searched_ = false;
  std::optional<std::string> chosen_;
  std::optional<SysfsProduct> product_;
  SgNode node_;
};
