// The drive-letter scan for the product and the transport to the drive found.
#include "app/windows/drive_letter_locator.h"

#include <cstring>

#include "devloc/windows/drive_resolve.h"
#include "devloc/product_ids.h"
#include "devloc/windows/usb_identity.h"
#include "win32/windows_api.h"

namespace {

constexpr uint32_t kFirstScannedDrive = 3;  // D:; A: to C: are never the product

}  // namespace

bool DriveLetterLocator::FindProduct(ProductIdentity* identity) {
  driveIndex_ = kNoDrive;
  char rootPath[4] = {'A', ':', '\\', '\0'};
  uint32_t first = kFirstScannedDrive;
  uint32_t last = kLastDriveIndex;
  if (chosenDrive_ != kNoDrive) first = last = static_cast<uint32_t>(chosenDrive_);
  DeviceTreeIndex tree;  // walked once, at the first CD-ROM drive
  for (uint32_t index = first; index <= last; ++index) {
    rootPath[0] = static_cast<char>('A' + index);
    if (GetDriveTypeA(rootPath) != DRIVE_CDROM) continue;
    std::memset(identity, 0, sizeof *identity);
    DEVINST driveNode = 0;
    const DEVINST usbDevice = ResolveUsbParent(rootPath, "", &driveNode, tree);
    // Node 0 (not resolved) fails here and leaves the fields empty.
    (void)ReadUsbIdentity(usbDevice, identity->vendorId, identity->productId, identity->revision);
    if (std::strcmp(identity->vendorId, kProductVendorId) != 0) continue;
    if (std::strcmp(identity->productId, kProductProductId) != 0) continue;
    driveIndex_ = static_cast<int32_t>(index);
    return true;
  }
  return false;
}

ProductAccess DriveLetterLocator::Open(RunMode) {
  ProductAccess access;
  if (driveIndex_ != kNoDrive) access.transport = selector_.OpenDrive(static_cast<uint32_t>(driveIndex_));
  return access;
}

bool DriveLetterLocator::ChooseDevice(const std::string& name, std::string* error) {
  const bool colon = name.size() >= 2 && name[1] == ':';
  const bool shape = name.size() == 1 || (colon && name.size() == 2) ||
                     (colon && name.size() == 3 && name[2] == '\\');
  const char letter = name.empty() ? '\0' : name[0];
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!shape || !isLetter) {
    *error = "not a drive letter (give it as E:)";
    return false;
  }
  chosenDrive_ = (letter >= 'a' ? letter - 'a' : letter - 'A');
  return true;
}
