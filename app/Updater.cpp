// RunUpdater: the identity report and the update procedure with its
// dialogs, on the channel that the run opens and closes on every path.
#include "app/Updater.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/DialogTexts.h"
#include "app/Dialogs.h"
#include "app/InterruptHold.h"
#include "bridge/BridgeAccess.h"
#include "bridge/BridgeCommands.h"
#include "bridge/DeviceChannel.h"
#include "firmware/CisBackup.h"
#include "firmware/CisRestore.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"

namespace {

// The INQUIRY of the identity report (mode B), read in every mode.
constexpr uint8_t kReportInquiryLength = 56;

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

// A version line printed from a stamp that never arrived shows zeros, not
// the product's version: say so.
void ReportUnreadVersion(const FlashFirmware& flash) {
  if (!flash.versionRead) std::printf("The firmware version could not be read from the product.\n");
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
// used, its dialog and the failure. True when it was loaded.
bool LoadAndReportImageFile(const char* path, FirmwareImage& image, RunReport& report) {
  const std::string file = std::string("image file \"") + path + "\"";
  switch (LoadImageFile(path, image)) {
    case ImageFileLoad::NotFound:
      std::printf("FW file is not found.\n");
      report.failure = StepFailure(FailedStep::None, file + ": not found (no disk file there)");
      ShowDialog(kTextFileNotFound, kWarning);
      return false;
    case ImageFileLoad::TooSmall:
      std::printf("FW size is too small.\n");
      report.failure = StepFailure(FailedStep::None, file + ": too small (" +
                                                         std::to_string(image.loadedLength) +
                                                         " bytes read)");
      ShowDialog(kTextFileTooSmall, kWarning);
      return false;
    case ImageFileLoad::TooBig:
      std::printf("FW size is too big.\n");
      report.failure = StepFailure(FailedStep::None, file + ": too big (fills the whole flash)");
      ShowDialog(kTextFileTooBig, kWarning);
      return false;
    case ImageFileLoad::Loaded:
      break;
  }
  const FirmwareVersion version = ImageVersion(image);
  report.imageVersion = version;
  std::printf("FW size=%d Bytes\n", static_cast<int>(image.loadedLength));
  std::printf("Tavik FW (BIN FILE):\n VER : %s\n", version.Text().c_str());
  return true;
}

// One attempt: the flash programmed (with retries), then the CIS block
// restored (with retries) once the flash verified. The failure, if any, is
// the report's.
bool ProgramAndRestoreOnce(DeviceChannel& channel, const FirmwareImage& image,
                           const uint8_t* cisBackup, FlashProgress& progress, RunReport& report) {
  report.cisRestored = false;
  report.versionAfter.reset();
  const JobResult flash = ProgramFlashWithRetries(channel, image, progress);
  report.flashPasses += flash.passes;
  if (!flash) {
    std::printf("Fail Firmware update!!\n");
    report.failure = flash.failure;
    return false;
  }
  std::printf("Success Firmware update!!\n");
  report.versionAfter = ImageVersion(image);
  const JobResult cis = RestoreCisWithRetries(channel, cisBackup);
  report.cisPasses += cis.passes;
  if (!cis) {
    std::printf("Fail CIS verify\n");
    report.failure = cis.failure;
    return false;
  }
  std::printf("Success Restore CIS Info\n");
  report.cisRestored = true;
  report.failure.reset();
  return true;
}

// Programs the image and restores the CIS block, as often as the user asks.
// Interrupts wait from the first flash write until the CIS block is restored
// or the attempt has given up; one that came meanwhile ends the attempts
// with the hold still on, for the teardown.
RunOutcome ProgramAndRestore(DeviceChannel& channel, RunMode mode, const FirmwareImage& image,
                             const uint8_t* cisBackup, RunReport& report) {
  ConsoleProgress progress(mode == RunMode::UpdateBuiltIn);
  for (int attempt = 1;; ++attempt) {
    HoldInterrupts();
    const bool updated = ProgramAndRestoreOnce(channel, image, cisBackup, progress, report);
    if (report.failure) report.failure->Prefix("attempt " + std::to_string(attempt));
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

// The CIS backup, with its console line and dialog when it failed. True
// when the block was saved.
bool BackUpCisOrStop(DeviceChannel& channel, uint8_t* cisBackup, RunReport& report) {
  const JobResult backup = BackUpCis(channel, cisBackup);
  if (backup) return true;
  std::printf("Fail Backup CIS Info\n");
  report.failure = backup.failure;
  ShowDialog(kTextNoUsableDrive, kWarning);
  return false;
}

// The flash's version and the image the mode asks for: the version lines,
// and the ending when the run stops here (mode A finding the built-in image
// in place, mode B, a mode C file that cannot be used). Empty when the
// image is loaded and the update may go on.
std::optional<RunOutcome> ReportVersionAndLoadImage(DeviceChannel& channel,
                                                    const RunRequest& request,
                                                    FirmwareImage& image, RunReport& report) {
  const FlashFirmware flash = ReadFlashFirmware(channel);
  if (flash.versionRead) report.versionBefore = flash.version;
  if (request.mode == RunMode::UpdateBuiltIn) {
    std::printf("Firmware Version (CURRENT):%s\n", flash.version.Text().c_str());
    ReportUnreadVersion(flash);
    // The stamp alone is not enough: an update that failed or stopped after
    // its second chunk leaves the latest stamp over other bytes.
    if (flash.version == kLatestFirmwareVersion) {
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
    report.imageVersion = ImageVersion(image);
    return std::nullopt;
  }
  std::printf("Tavik FW (CURRENT):\n VER : %s\n", flash.version.Text().c_str());
  ReportUnreadVersion(flash);
  if (request.mode == RunMode::Report) return RunOutcome::Reported;
  const char* path = request.imagePath ? request.imagePath->c_str() : kDefaultImagePath;
  if (!LoadAndReportImageFile(path, image, report)) return RunOutcome::ImageRejected;
  return std::nullopt;
}

// The advice and the question, and the update when the user agrees.
RunOutcome ConfirmAndUpdate(DeviceChannel& channel, RunMode mode, const FirmwareImage& image,
                            const uint8_t* cisBackup, RunReport& report) {
  ShowDialog(kTextConnectionAdvice, kWarning);
  if (!AskToProceed(kTextConfirmUpdate)) {
    std::printf("Update canceled.\n");
    return RunOutcome::Cancelled;
  }
  std::printf("FW update execute.\n");
  return ProgramAndRestore(channel, mode, image, cisBackup, report);
}

// The work between opening and closing bridge access.
RunOutcome RunWithBridgeAccess(DeviceChannel& channel, const RunRequest& request,
                               FirmwareImage& image, uint8_t* cisBackup, RunReport& report) {
  if (!BackUpCisOrStop(channel, cisBackup, report)) return RunOutcome::NoCisBackup;
  if (const std::optional<RunOutcome> ending =
          ReportVersionAndLoadImage(channel, request, image, report)) {
    return *ending;
  }
  return ConfirmAndUpdate(channel, request.mode, image, cisBackup, report);
}

// Whether the run ends with the notice to reconnect the product: after every
// update mode's ending that reached the device but the one that found it up
// to date.
bool EndsWithReconnectNotice(RunMode mode, RunOutcome outcome) {
  return mode != RunMode::Report && outcome != RunOutcome::AlreadyLatest;
}

}  // namespace

RunReport RunUpdater(const RunRequest& request, ProductLocator& locator) {
  FirmwareImage image;
  std::memset(&image, 0, sizeof image);
  uint8_t cisBackup[kCisBlockSize] = {};
  ProductIdentity identity = {};
  RunReport report;

  if (!locator.FindProduct(&identity)) {
    std::printf("Applicable products could not be found.\n");
    ShowDialog(kTextNoUsableDrive, kWarning);
    report.outcome = RunOutcome::NoProduct;
    return report;
  }

  // A channel that fails to open makes every later command fail at once:
  // the INQUIRY fields stay empty and the CIS test ends the procedure.
  DeviceChannel channel;
  (void)channel.Open(locator.OpenTransport());
  uint8_t inquiry[kReportInquiryLength] = {};
  (void)ScsiInquiry(channel, inquiry, kReportInquiryLength);
  if (request.mode == RunMode::Report) PrintReport(identity, inquiry);

  OpenBridgeAccess(channel);
  report.outcome = RunWithBridgeAccess(channel, request, image, cisBackup, report);
  CloseBridgeAccess(channel);
  channel.Close();
  if (InterruptWasHeld()) EndHeldInterrupt();
  if (EndsWithReconnectNotice(request.mode, report.outcome)) ShowDialog(kTextReconnect, kWarning);
  return report;
}
