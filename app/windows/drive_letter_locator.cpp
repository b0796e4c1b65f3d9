// The drive-letter scan for the product and the transport to the drive found.
#include "app/windows/drive_letter_locator.h"

#include <cstring>

#include "devloc/drive_letter.h"
#include "devloc/windows/drive_resolve.h"
#include "devloc/product_ids.h"
#include "devloc/windows/usb_identity.h"
#include "win32/windows_api.h"

namespace {

// Both searches run through one scan, whose callback decides at each matching drive whether to go
// on. FindProduct stores its match in driveIndex_, which Open and LocationFound read, so it has to
// run before them; FindProducts leaves that index alone. ChooseDevice narrows every later scan to
// one letter.
constexpr uint32_t kFirstScannedDrive = 3;  // D:; A: to C: are never the product

}  // namespace

void DriveLetterLocator::Scan(
    const std::function<bool(int32_t index, const ProductIdentity& identity)>& found) {
  char rootPath[4] = {'A', ':', '\\', '\0'};
  uint32_t first = kFirstScannedDrive;
  uint32_t last = kLastDriveIndex;
  // Equal bounds make the loop run once: E: is index 4, so first and last are both 4.
  if (chosenDrive_ != kNoDrive) first = last = static_cast<uint32_t>(chosenDrive_);
  DeviceTreeIndex tree;  // walked once, at the first CD-ROM drive
  for (uint32_t index = first; index <= last; ++index) {
    rootPath[0] = static_cast<char>('A' + index);
    if (GetDriveTypeA(rootPath) != DRIVE_CDROM) continue;
    // Cleared for each drive, so that ids read from an earlier one cannot match here.
    ProductIdentity identity = {};
    DEVINST driveNode = 0;
    const DEVINST usbDevice = ResolveUsbParent(rootPath, "", &driveNode, tree);
    // Node 0 (not resolved) fails here and leaves the fields empty.
    (void)ReadUsbIdentity(usbDevice, identity.vendorId, identity.productId, identity.revision);
    if (std::strcmp(identity.vendorId, kProductVendorId) != 0) continue;
    if (std::strcmp(identity.productId, kProductProductId) != 0) continue;
    if (!found(static_cast<int32_t>(index), identity)) return;
  }
}

bool DriveLetterLocator::FindProduct(ProductIdentity* identity) {
  // Forgotten before the scan, so that after a failed search Open does not use the drive of an
  // earlier one.
  driveIndex_ = kNoDrive;
  std::memset(identity, 0, sizeof *identity);
  Scan([&](int32_t index, const ProductIdentity& found) {
    driveIndex_ = index;
    *identity = found;
    // Stops at the first match, so the lowest matching letter wins.
    return false;
  });
  return driveIndex_ != kNoDrive;
}

std::vector<FoundProduct> DriveLetterLocator::FindProducts() {
  std::vector<FoundProduct> products;
  Scan([&](int32_t index, const ProductIdentity& identity) {
    FoundProduct product;
    product.identity = identity;
    product.location.drive = DriveName(index);
    products.push_back(product);
    return true;
  });
  return products;
}

ProductLocation DriveLetterLocator::LocationFound() {
  ProductLocation location;
  if (driveIndex_ != kNoDrive) location.drive = DriveName(driveIndex_);
  return location;
}

// The new locator starts with no drive found and does not take over the chosen one.
std::unique_ptr<ProductLocator> DriveLetterLocator::NewOfTheSameKind() const {
  return std::make_unique<DriveLetterLocator>();
}

ProductAccess DriveLetterLocator::Open(RunMode) {
  ProductAccess access;
  if (driveIndex_ != kNoDrive) access.transport = selector_.OpenDrive(static_cast<uint32_t>(driveIndex_));
  return access;
}

bool DriveLetterLocator::ChooseDevice(const std::string& name, std::string* error) {
  const std::optional<int> index = DriveIndexOf(name);
  // A rejected name returns before chosenDrive_ is set, so an earlier choice stays in force.
  if (!index) {
    *error = "not a drive letter (give it as E:)";
    return false;
  }
  chosenDrive_ = *index;
  return true;
}
