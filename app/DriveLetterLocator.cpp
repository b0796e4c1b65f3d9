// The drive-letter scan for the product and the transport to the drive found.
#include "app/DriveLetterLocator.h"

#include <cstring>

#include "devloc/DriveResolve.h"
#include "devloc/ProductIds.h"
#include "devloc/UsbIdentity.h"
#include "platform/windows_api.h"

namespace {

constexpr uint32_t kFirstScannedDrive = 3;  // D:; A: to C: are never the product

}  // namespace

bool DriveLetterLocator::FindProduct(ProductIdentity* identity) {
  driveIndex_ = kNoDrive;
  char rootPath[4] = {'A', ':', '\\', '\0'};
  for (uint32_t index = kFirstScannedDrive; index <= kLastDriveIndex; ++index) {
    rootPath[0] = static_cast<char>('A' + index);
    if (GetDriveTypeA(rootPath) != DRIVE_CDROM) continue;
    std::memset(identity, 0, sizeof *identity);
    DEVINST driveNode = 0;
    const DEVINST usbDevice = ResolveUsbParent(rootPath, "", &driveNode);
    // Node 0 (not resolved) fails here and leaves the fields empty.
    (void)ReadUsbIdentity(usbDevice, identity->vendorId, identity->productId, identity->revision);
    if (std::strcmp(identity->vendorId, kProductVendorId) != 0) continue;
    if (std::strcmp(identity->productId, kProductProductId) != 0) continue;
    driveIndex_ = static_cast<int32_t>(index);
    return true;
  }
  return false;
}

std::unique_ptr<ScsiTransport> DriveLetterLocator::OpenTransport() {
  if (driveIndex_ == kNoDrive) return nullptr;
  return selector_.OpenDrive(static_cast<uint32_t>(driveIndex_));
}
