// The product found through sysfs, and its sg node opened, checked and
// locked for the run.
#include "app/linux/sysfs_product_locator.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "scsi/linux/sg_io_scsi_transport.h"

namespace {

void CopyField(const std::string& text, char (&field)[kIdentityFieldSize]) {
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

ProductIdentity IdentityOf(const SysfsProduct& product) {
  ProductIdentity identity = {};
  CopyField(product.vendorId, identity.vendorId);
  CopyField(product.productId, identity.productId);
  CopyField(product.revision, identity.revision);
  return identity;
}

// The lowest-numbered of the sr block devices the search listed below the
// product's SCSI device (".../block/sr<N>", names of the kernel's form only).
std::optional<std::string> SrNodeOf(const SysfsProductEntry& entry) {
  const std::string below = entry.sysfsPaths[0] + "/block/sr";
  std::optional<unsigned long> lowest;
  for (const std::string& path : entry.sysfsPaths) {
    if (path.size() <= below.size() || path.compare(0, below.size(), below) != 0) continue;
    const unsigned long number = std::stoul(path.substr(below.size()));
    if (!lowest || number < *lowest) lowest = number;
  }
  if (!lowest) return std::nullopt;
  return "/dev/sr" + std::to_string(*lowest);
}

// Where an entry found in sysfs is: its SCSI and USB device paths are the
// first two the search gives.
ProductLocation LocationOf(const SysfsProductEntry& entry) {
  ProductLocation location;
  location.sgNode = entry.product.sgPath;
  if (!entry.sysfsPaths.empty()) location.srNode = SrNodeOf(entry);
  if (entry.sysfsPaths.size() > 1) location.usbDevice = entry.sysfsPaths[1];
  return location;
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
  *identity = IdentityOf(*product_);
  return true;
}

ProductLocation SysfsProductLocator::LocationFound() {
  if (!product_) return ProductLocation();
  // The search of a run keeps nothing but the node; the rest is asked for
  // only when a report names it.
  if (const std::optional<SysfsProductEntry> entry = FindProductEntryInSysfs(*product_, sysfsRoot_)) {
    return LocationOf(*entry);
  }
  ProductLocation location;
  location.sgNode = product_->sgPath;
  return location;
}

std::vector<FoundProduct> SysfsProductLocator::FindProducts() {
  std::vector<FoundProduct> products;
  std::optional<SysfsProduct> chosen;
  if (chosen_) {
    chosen = FindChosenProductInSysfs(*chosen_, sysfsRoot_);
    if (!chosen) return products;
  }
  for (const SysfsProductEntry& entry : FindProductsInSysfs(sysfsRoot_)) {
    if (chosen && entry.product.device != chosen->device) continue;
    products.push_back({IdentityOf(entry.product), LocationOf(entry)});
  }
  return products;
}

std::unique_ptr<ProductLocator> SysfsProductLocator::NewOfTheSameKind() const {
  return std::make_unique<SysfsProductLocator>(sysfsRoot_, *calls_, refusesBuiltInImage_);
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
