// The product found through sysfs, and its sg node opened, checked and
// locked for the run.
#include "app/linux/sysfs_product_locator.h"

#include <cstdio>
#include <cstring>

#include "scsi/linux/sg_io_scsi_transport.h"

namespace {

void CopyField(const std::string& text, char (&field)[kIdentityFieldSize]) {
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

}  // namespace

bool SysfsProductLocator::FindProduct(ProductIdentity* identity) {
  if (!searched_) {
    product_ = chosen_ ? FindChosenProductInSysfs(*chosen_, sysfsRoot_)
                       : FindProductInSysfs(sysfsRoot_);
    searched_ = true;
  }
  std::memset(identity, 0, sizeof *identity);
  if (!product_) return false;
  CopyField(product_->vendorId, identity->vendorId);
  CopyField(product_->productId, identity->productId);
  CopyField(product_->revision, identity->revision);
  return true;
}

bool SysfsProductLocator::OpenNode(std::string* failureLine) {
  failureLine->clear();
  if (!product_) return false;
  if (node_.IsOpen()) return true;
  SgNodeOpening opening = OpenSgNode(product_->sgPath, product_->device, *calls_);
  if (opening.status != SgNodeStatus::kOpened) {
    *failureLine = SgNodeFailureLine(opening.status, product_->sgPath, opening.error);
    return false;
  }
  node_ = std::move(opening.node);
  return true;
}

std::unique_ptr<ScsiTransport> SysfsProductLocator::OpenTransport() {
  std::string failureLine;
  if (!OpenNode(&failureLine)) return nullptr;
  return std::make_unique<SgIoScsiTransport>(std::move(node_));
}

bool SysfsProductLocator::ChooseDevice(const std::string& name, std::string* error) {
  if (name.empty() || searched_) {
    *error = name.empty() ? "no path given" : "the product was looked for already";
    return false;
  }
  chosen_ = name;
  return true;
}
