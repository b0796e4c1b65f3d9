// RunUpdater: the search for the product, the identity report, and the
// update procedure with its dialogs, closed by the same teardown on every
// path.
#include "app/Updater.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/DialogTexts.h"
#include "app/Dialogs.h"
#include "app/InterruptHold.h"
#include "bridge/BridgeCommands.h"
#include "bridge/DeviceChannel.h"
#include "firmware/CisRestore.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"
#include "app/ProductLocator.h"
#include "platform/windows_api.h"

namespace {

constexpr uint8_t kScanInquiryLength = 56;
constexpr uint8_t kCisSignature[6] = {0x56, 0x44, 0x33, 0x43, 0x49, 0x53};  // "VD3CIS"
constexpr size_t kCisSignatureOffset = 2;
constexpr int kMaxCisBackupReads = 4;

constexpr UINT kWarning = MB_ICONWARNING;
constexpr UINT kInformation = MB_ICONINFORMATION;

void PrintReport(const char* vendorId, const char* productId, const char* revision,
                 const uint8_t* inquiry) {
  std::printf("USB Descriptor:\n VID       :0x%s\n PID       :0x%s\n bcdDevice :0x%s\n", vendorId,
              productId, revision);
  // The precisions bound each read: the fields need not end in a zero byte.
  const char* text = reinterpret_cast<const char*>(inquiry);
  std::printf("ODD Info:\n VID:%.8s\n PID:%.16s\n REV:%.4s\n VSP:%.20s\n", text + 8, text + 16,
              text + 32, text + 36);
}

// Bridge access: register 0x03CF := 0x00, then bit 0 of register 0x00F7 set
// by a read-modify-write that writes only when the bit is clear. A read of
// 0x00F7 that failed writes nothing: its zero would clear the other bits.
void OpenBridgeAccess() {
  uint8_t value = 0x00;
  WriteBridgeRegister(kRegisterAccessControl, &value);
  value = 0;
  if (ReadBridgeRegisterF7(&value) == 0) return;
  if ((value & 0x01) == 0) {
    value = static_cast<uint8_t>(value | 0x01);
    WriteBridgeRegister(kRegisterF7, &value);
  }
}

// The reverse: register 0x03CF := 0x02, bit 0 of 0x00F7 cleared only when set
// (and only when it could be read).
void CloseBridgeAccess() {
  uint8_t value = 0x02;
  WriteBridgeRegister(kRegisterAccessControl, &value);
  value = 0;
  if (ReadBridgeRegisterF7(&value) == 0) return;
  if ((value & 0x01) != 0) {
    value = static_cast<uint8_t>(value & 0xFE);
    WriteBridgeRegister(kRegisterF7, &value);
  }
}

// The CIS backup: read until two reads in a row arrive and agree, at most
// kMaxCisBackupReads reads, so that a block that came back altered once is
// never written back. False when no two did; the backup then stays zero.
bool BackUpCis(uint8_t* cisBackup) {
  uint8_t previous[kCisBlockSize] = {};
  bool previousArrived = false;
  for (int read = 1; read <= kMaxCisBackupReads; ++read) {
    uint8_t block[kCisBlockSize] = {};
    const bool arrived = ReadCisBlock(block) == 1;
    if (arrived && previousArrived && std::memcmp(block, previous, sizeof block) == 0) {
      std::memcpy(cisBackup, block, sizeof block);
      return true;
    }
    std::memcpy(previous, block, sizeof block);
    previousArrived = arrived;
  }
  return false;
}

void PrintVersion(const char* format, uint32_t version) {
  std::printf(format, version & 0xFF, (version >> 8) & 0xFF, (version >> 16) & 0xFF,
              (version >> 24) & 0xFF);
}

bool IsLatest(uint32_t version) {
  return (version & 0xFF) == kLatestFirmwareVersion[0] &&
         ((version >> 8) & 0xFF) == kLatestFirmwareVersion[1] &&
         ((version >> 16) & 0xFF) == kLatestFirmwareVersion[2] &&
         ((version >> 24) & 0xFF) == kLatestFirmwareVersion[3];
}

// Programs the image and restores the CIS block, as often as the user asks.
// Interrupts wait from the first flash write until the CIS block is restored
// or the attempt has given up; one that came meanwhile ends the attempts
// with the hold still on, for the teardown.
void ProgramAndRestore(UpdateMode mode, const FirmwareImage& image, const uint8_t* cisBackup) {
  for (;;) {
    HoldInterrupts();
    int result = UpdateFirmware(mode, image);
    if (result == 0) result = RestoreCis(cisBackup);
    if (InterruptWasHeld()) return;
    ReleaseInterrupts();
    if (result == 0) {
      ShowDialog(kTextUpdateComplete, kInformation);
      return;
    }
    if (!AskToProceed(kTextUpdateFailedRetry)) {
      ShowDialog(kTextUpdateFailed, kWarning);
      return;
    }
  }
}

// The work between opening and closing bridge access. Returns false when the
// final notice is not to be shown (the product is already up to date).
bool UpdateProduct(UpdateMode mode, FirmwareImage& image, uint8_t* cisBackup) {
  if (!BackUpCis(cisBackup) ||
      std::memcmp(cisBackup + kCisSignatureOffset, kCisSignature, sizeof kCisSignature) != 0) {
    std::printf("Fail Backup CIS Info\n");
    ShowDialog(kTextNoDrive, kWarning);
    return true;
  }

  bool flashHoldsBuiltInImage = false;
  const uint32_t version = ReadFirmwareVersion(&flashHoldsBuiltInImage);
  if (mode == ModeBuiltInImage) {
    PrintVersion("Firmware Version (CURRENT):%x.%x.%x.%x\n", version);
    // The stamp alone is not enough: an update that failed or stopped after
    // its second chunk leaves the latest stamp over other bytes.
    if (IsLatest(version)) {
      if (flashHoldsBuiltInImage) {
        std::printf("The latest firmware has already been applied.\n");
        ShowDialog(kTextAlreadyLatest, kWarning);
        return false;
      }
      std::printf("The flash does not hold the complete firmware of this version.\n");
    }
    LoadBuiltInImage(image);
  } else {
    PrintVersion("Tavik FW (CURRENT):\n VER : %x.%x.%x.%x\n", version);
    if (mode == ModeReport) return true;
    // An image that cannot be loaded has been reported already.
    if (LoadImageFile(image) == 0) return true;
  }

  ShowDialog(kTextAdvice, kWarning);
  if (!AskToProceed(kTextConfirmUpdate)) {
    std::printf("Update canceled.\n");
    return true;
  }
  std::printf("FW update execute.\n");
  ProgramAndRestore(mode, image, cisBackup);
  return true;
}

}  // namespace

int RunUpdater(UpdateMode mode, ProductLocator& locator) {
  // Only the three defined modes run; any other touches no device.
  if (mode != ModeBuiltInImage && mode != ModeReport && mode != ModeImageFile) return 0;

  FirmwareImage image;
  std::memset(&image, 0, sizeof image);
  uint8_t cisBackup[kCisBlockSize] = {};
  ProductIdentity identity = {};

  if (!locator.FindProduct(&identity)) {
    std::printf("Applicable products could not be found.\n");
    ShowDialog(kTextNoDrive, kWarning);
    return 0;
  }

  // A channel that fails to open makes every later command fail at once:
  // the INQUIRY fields stay empty and the CIS test ends the procedure.
  // The channel's index only marks it open: the locator's transport is bound.
  OpenDeviceChannel(0, [&locator] { return locator.OpenTransport(); });
  std::memset(&SharedResult, 0, sizeof SharedResult);
  uint8_t inquiry[kScanInquiryLength] = {};
  ScsiInquiry(inquiry, kScanInquiryLength, &SharedResult);
  if (mode == ModeReport) PrintReport(identity.vendorId, identity.productId, identity.revision, inquiry);

  OpenBridgeAccess();
  const bool finalNotice = UpdateProduct(mode, image, cisBackup);
  CloseBridgeAccess();
  CloseDeviceChannel();
  if (InterruptWasHeld()) EndHeldInterrupt();
  if (finalNotice && mode != ModeReport) ShowDialog(kTextReconnect, kWarning);
  return 0;
}
