// RunUpdater: the identity report and the update procedure with its
// dialogs, on the channel that the run opens and closes on every path.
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

namespace {

constexpr uint8_t kScanInquiryLength = 56;
constexpr uint8_t kCisSignature[6] = {0x56, 0x44, 0x33, 0x43, 0x49, 0x53};  // "VD3CIS"
constexpr size_t kCisSignatureOffset = 2;
constexpr int kMaxCisBackupReads = 4;
constexpr uint8_t kAccessOpen = 0x00;
constexpr uint8_t kAccessClosed = 0x02;

constexpr NoticeKind kWarning = NoticeKind::Warning;
constexpr NoticeKind kInformation = NoticeKind::Information;

void PrintReport(const ProductIdentity& identity, const uint8_t* inquiry) {
  std::printf("USB Descriptor:\n VID       :0x%s\n PID       :0x%s\n bcdDevice :0x%s\n",
              identity.vendorId, identity.productId, identity.revision);
  // The precisions bound each read: the fields need not end in a zero byte.
  const char* text = reinterpret_cast<const char*>(inquiry);
  std::printf("ODD Info:\n VID:%.8s\n PID:%.16s\n REV:%.4s\n VSP:%.20s\n", text + 8, text + 16,
              text + 32, text + 36);
}

// Sets bit 0 of the update flag register (or clears it) by a
// read-modify-write that writes only when the bit must change. A read that
// failed writes nothing: its zero would clear the other bits.
void ChangeUpdateFlag(DeviceChannel& channel, bool set) {
  uint8_t value = 0;
  if (!ReadBridgeRegister(channel, kRegisterUpdateFlag, &value).Good()) return;
  const bool isSet = (value & kUpdateFlagBit) != 0;
  if (isSet == set) return;
  value = static_cast<uint8_t>(set ? value | kUpdateFlagBit : value & ~kUpdateFlagBit);
  (void)WriteBridgeRegister(channel, kRegisterUpdateFlag, value);
}

// Bridge access for the update: the access register opened, then the update
// flag set.
void OpenBridgeAccess(DeviceChannel& channel) {
  (void)WriteBridgeRegister(channel, kRegisterAccessControl, kAccessOpen);
  ChangeUpdateFlag(channel, true);
}

// The reverse: the access register closed, then the update flag cleared.
void CloseBridgeAccess(DeviceChannel& channel) {
  (void)WriteBridgeRegister(channel, kRegisterAccessControl, kAccessClosed);
  ChangeUpdateFlag(channel, false);
}

// The CIS backup: read until two reads in a row arrive and agree, at most
// kMaxCisBackupReads reads, so that a block that came back altered once is
// never written back. False when no two did; the backup then stays zero.
bool BackUpCis(DeviceChannel& channel, uint8_t* cisBackup) {
  uint8_t previous[kCisBlockSize] = {};
  bool previousArrived = false;
  for (int read = 1; read <= kMaxCisBackupReads; ++read) {
    uint8_t block[kCisBlockSize] = {};
    const bool arrived = ReadCisBlock(channel, block).Good();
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

// A version line printed from a stamp that never arrived shows zeros, not
// the product's version: say so.
void ReportUnreadVersion(const FlashFirmware& flash) {
  if (!flash.versionRead) std::printf("The firmware version could not be read from the product.\n");
}

bool IsLatest(uint32_t version) {
  return (version & 0xFF) == kLatestFirmwareVersion[0] &&
         ((version >> 8) & 0xFF) == kLatestFirmwareVersion[1] &&
         ((version >> 16) & 0xFF) == kLatestFirmwareVersion[2] &&
         ((version >> 24) & 0xFF) == kLatestFirmwareVersion[3];
}

// The console lines of a programming pass; the progress counter ("P:%d\r",
// from 57 to 100 over one step) in mode A only.
class ConsoleProgress : public FlashProgress {
 public:
  explicit ConsoleProgress(bool showCounter) : showCounter_(showCounter) {}

  void StepBegins(FlashStep step) override {
    switch (step) {
      case FlashStep::Writing:
        std::printf("Firmware Writing...\n");
        break;
      case FlashStep::Reading:
        std::printf("Firmware Reading...\n");
        break;
      case FlashStep::Comparing:
        std::printf("Firmware Comparing...\n");
        break;
    }
  }

  void ChunkDone(FlashStep, uint32_t remaining) override {
    if (!showCounter_) return;
    std::printf("P:%d\r", static_cast<int>(100 - remaining * 50 / kFlashSize));
    std::fflush(stdout);
  }

  void StepEnds(FlashStep) override {
    if (showCounter_) std::printf("\n");
  }

 private:
  bool showCounter_;
};

// The image file of mode C, with its console lines and, when it cannot be
// used, its dialog. True when it was loaded.
bool LoadAndReportImageFile(const char* path, FirmwareImage& image) {
  switch (LoadImageFile(path, image)) {
    case ImageFileLoad::NotFound:
      std::printf("FW file is not found.\n");
      ShowDialog(kTextFileNotFound, kWarning);
      return false;
    case ImageFileLoad::TooSmall:
      std::printf("FW size is too small.\n");
      ShowDialog(kTextFileTooSmall, kWarning);
      return false;
    case ImageFileLoad::TooBig:
      std::printf("FW size is too big.\n");
      ShowDialog(kTextFileTooBig, kWarning);
      return false;
    case ImageFileLoad::Loaded:
      break;
  }
  uint8_t version[4];
  ImageVersion(image, version);
  std::printf("FW size=%d Bytes\n", static_cast<int>(image.loadedLength));
  std::printf("Tavik FW (BIN FILE):\n VER : %x.%x.%x.%x\n", version[0], version[1], version[2],
              version[3]);
  return true;
}

// One attempt: the flash programmed (with retries), then the CIS block
// restored (with retries) once the flash verified.
bool ProgramAndRestoreOnce(DeviceChannel& channel, const FirmwareImage& image,
                           const uint8_t* cisBackup, FlashProgress& progress) {
  if (!ProgramFlashWithRetries(channel, image, progress)) {
    std::printf("Fail Firmware update!!\n");
    return false;
  }
  std::printf("Success Firmware update!!\n");
  if (!RestoreCisWithRetries(channel, cisBackup)) {
    std::printf("Fail CIS verify\n");
    return false;
  }
  std::printf("Success Restore CIS Info\n");
  return true;
}

// Programs the image and restores the CIS block, as often as the user asks.
// Interrupts wait from the first flash write until the CIS block is restored
// or the attempt has given up; one that came meanwhile ends the attempts
// with the hold still on, for the teardown.
RunOutcome ProgramAndRestore(DeviceChannel& channel, RunMode mode, const FirmwareImage& image,
                             const uint8_t* cisBackup) {
  ConsoleProgress progress(mode == RunMode::UpdateBuiltIn);
  for (;;) {
    HoldInterrupts();
    const bool updated = ProgramAndRestoreOnce(channel, image, cisBackup, progress);
    if (InterruptWasHeld()) return updated ? RunOutcome::Updated : RunOutcome::Failed;
    ReleaseInterrupts();
    if (updated) {
      ShowDialog(kTextUpdateComplete, kInformation);
      return RunOutcome::Updated;
    }
    if (!AskToProceed(kTextUpdateFailedRetry)) {
      ShowDialog(kTextUpdateFailed, kWarning);
      return RunOutcome::Failed;
    }
  }
}

// The work between opening and closing bridge access.
RunOutcome BackUpReportAndUpdate(DeviceChannel& channel, const RunRequest& request,
                                 FirmwareImage& image, uint8_t* cisBackup) {
  if (!BackUpCis(channel, cisBackup) ||
      std::memcmp(cisBackup + kCisSignatureOffset, kCisSignature, sizeof kCisSignature) != 0) {
    std::printf("Fail Backup CIS Info\n");
    ShowDialog(kTextNoUsableDrive, kWarning);
    return RunOutcome::NoCisBackup;
  }

  const FlashFirmware flash = ReadFlashFirmware(channel);
  if (request.mode == RunMode::UpdateBuiltIn) {
    PrintVersion("Firmware Version (CURRENT):%x.%x.%x.%x\n", flash.version);
    ReportUnreadVersion(flash);
    // The stamp alone is not enough: an update that failed or stopped after
    // its second chunk leaves the latest stamp over other bytes.
    if (IsLatest(flash.version)) {
      if (flash.holdsBuiltInImage) {
        std::printf("The latest firmware has already been applied.\n");
        ShowDialog(kTextAlreadyLatest, kWarning);
        return RunOutcome::AlreadyLatest;
      }
      if (flash.everyChunkRead) {
        std::printf("The flash does not hold the complete firmware of this version.\n");
      } else {
        std::printf("The flash could not be read whole, so it could not be checked for the "
                    "complete firmware of this version.\n");
      }
    }
    LoadBuiltInImage(image);
  } else {
    PrintVersion("Tavik FW (CURRENT):\n VER : %x.%x.%x.%x\n", flash.version);
    ReportUnreadVersion(flash);
    if (request.mode == RunMode::Report) return RunOutcome::Reported;
    const char* path = request.imagePath ? request.imagePath->c_str() : kDefaultImagePath;
    if (!LoadAndReportImageFile(path, image)) return RunOutcome::ImageRejected;
  }

  ShowDialog(kTextConnectionAdvice, kWarning);
  if (!AskToProceed(kTextConfirmUpdate)) {
    std::printf("Update canceled.\n");
    return RunOutcome::Cancelled;
  }
  std::printf("FW update execute.\n");
  return ProgramAndRestore(channel, request.mode, image, cisBackup);
}

// Whether the run ends with the notice to reconnect the product: after every
// update mode's ending that reached the device but the one that found it up
// to date.
bool EndsWithReconnectNotice(RunMode mode, RunOutcome outcome) {
  return mode != RunMode::Report && outcome != RunOutcome::AlreadyLatest;
}

}  // namespace

RunOutcome RunUpdater(const RunRequest& request, ProductLocator& locator) {
  FirmwareImage image;
  std::memset(&image, 0, sizeof image);
  uint8_t cisBackup[kCisBlockSize] = {};
  ProductIdentity identity = {};

  if (!locator.FindProduct(&identity)) {
    std::printf("Applicable products could not be found.\n");
    ShowDialog(kTextNoUsableDrive, kWarning);
    return RunOutcome::NoProduct;
  }

  // A channel that fails to open makes every later command fail at once:
  // the INQUIRY fields stay empty and the CIS test ends the procedure.
  DeviceChannel channel;
  (void)channel.Open(locator.OpenTransport());
  uint8_t inquiry[kScanInquiryLength] = {};
  (void)ScsiInquiry(channel, inquiry, kScanInquiryLength);
  if (request.mode == RunMode::Report) PrintReport(identity, inquiry);

  OpenBridgeAccess(channel);
  const RunOutcome outcome = BackUpReportAndUpdate(channel, request, image, cisBackup);
  CloseBridgeAccess(channel);
  channel.Close();
  if (InterruptWasHeld()) EndHeldInterrupt();
  if (EndsWithReconnectNotice(request.mode, outcome)) ShowDialog(kTextReconnect, kWarning);
  return outcome;
}
