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

bool SysfsProductLocator::ChooseDevice(const std::string& name, std::string* error) {
  if (name.empty()) {
    *error = "no path given";
    return false;
  }
  chosen_ = name;
  return true;
}

bool SysfsProductLocator::FindProduct(ProductIdentity* identity) {
  product_ = chosen_ ? FindChosenProductInSysfs(*chosen_, sysfsRoot_) : FindProductInSysfs(sysfsRoot_);
  std::memset(identity, 0, sizeof *identity);
  if (!product_) return false;
  CopyField(product_->vendorId, identity->vendorId);
  CopyField(product_->productId, identity->productId);
  CopyField(product_->revision, identity->revision);
  return true;
}

ProductAccess SysfsProductLocator::Open(RunMode mode) {
  ProductAccess access;
  if (!product_) return access;
  if (refusesBuiltInImage_ && mode == RunMode::UpdateBuiltIn) {
    access.unusableLine =
        "this build carries the generated test image, not firmware; mode A needs a build with "
        "-DTK930S_BUILTIN_IMAGE=<image file> (see README).";
    access.unusableReason = "this build carries the generated test image, not firmware";
    return access;
  }
  SgNodeOpening opening = OpenSgNode(product_->sgPath, product_->device, *calls_);
  if (opening.status != SgNodeStatus::kOpened) {
    access.unusableLine = SgNodeFailureLine(opening.status, product_->sgPath, opening.error);
    access.unusableReason = access.unusableLine;
    return access;
  }
  access.transport = std::make_unique<SgIoScsiTransport>(std::move(opening.node));
  return access;
}
