// RunUpdater: the identity report and the update procedure with its
// dialogs, on the channel that the run opens and closes on every path.
#include "app/updater.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/dialog_texts.h"
#include "app/dialogs.h"
#include "app/interrupt_hold.h"
#include "app/run_record.h"
#include "bridge/bridge_access.h"
#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "firmware/cis_backup.h"
#include "firmware/cis_restore.h"
#include "firmware/firmware_image.h"
#include "firmware/flash_program.h"

namespace {

// The INQUIRY of the identity report (mode B), read in every mode.
constexpr uint8_t kReportInquiryLength = 56;

constexpr NoticeKind kWarning = NoticeKind::Warning;
constexpr NoticeKind kInformation = NoticeKind::Information;

// A line in the run's event log, when there is one.
void LogEvent(const RunRequest& request, const std::string& text) {
  if (request.record != nullptr) request.record->Event(text);
}

// An INQUIRY field up to its first zero byte.
std::string InquiryField(const uint8_t* inquiry, std::size_t offset, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(inquiry + offset);
  std::size_t used = 0;
  while (used < length && text[used] != '\0') ++used;
  return std::string(text, used);
}

// A field without the blanks that pad it, for the log.
std::string Unpadded(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void PrintReport(const ProductIdentity& identity, const uint8_t* inquiry) {
  ConsolePrintf("USB Descriptor:\n VID       :0x%s\n PID       :0x%s\n bcdDevice :0x%s\n",
              identity.vendorId, identity.productId, identity.revision);
  // The precisions bound each read: the fields need not end in a zero byte.
  const char* text = reinterpret_cast<const char*>(inquiry);
  ConsolePrintf("ODD Info:\n VID:%.8s\n PID:%.16s\n REV:%.4s\n VSP:%.20s\n", text + 8, text + 16,
              text + 32, text + 36);
}

// A version line printed from a stamp that never arrived shows zeros, not
// the product's version: say so.
void ReportUnreadVersion(const FlashFirmware& flash) {
  if (!flash.versionRead) ConsoleWrite("The firmware version could not be read from the product.\n");
}

// "P:57\r", the bytes that printf("P:%d\r") gives, put together by hand: it
// is printed between two device commands, sixteen times in a run, and
// printf's formatting costs more than the rest of the line's way out.
void PrintCounter(int percent) {
  char line[16] = {'P', ':'};
  char* end = std::to_chars(line + 2, line + sizeof line - 2, percent).ptr;
  end[0] = '\r';
  end[1] = '\0';
  ConsoleWrite(line);
}

// The console lines of a programming pass; the progress counter ("P:%d\r",
// from 57 to 100 over one step) in mode A only.
// Each pass is an event of the log.
class ConsoleProgress : public FlashProgress {
 public:
  ConsoleProgress(bool showCounter, const RunRequest& request)
      : showCounter_(showCounter), request_(request) {}

  void StepBegins(FlashStep step) override {
    switch (step) {
      case FlashStep::Writing:
        LogEvent(request_, "flash programming: pass " + std::to_string(++passes_) + " begins");
        ConsoleWrite("Firmware Writing...\n");
        break;
      case FlashStep::Reading:
        ConsoleWrite("Firmware Reading...\n");
        break;
      case FlashStep::Comparing:
        ConsoleWrite("Firmware Comparing...\n");
        break;
    }
  }

  void ChunkDone(FlashStep, uint32_t remaining) override {
    if (!showCounter_) return;
    PrintCounter(static_cast<int>(100 - remaining * 50 / kFlashSize));
    ConsoleFlush();
  }

  void StepEnds(FlashStep) override {
    if (showCounter_) ConsoleWrite("\n");
  }

 private:
  bool showCounter_;
  const RunRequest& request_;
  int passes_ = 0;
};

// The image file of mode C, with its console lines and, when it cannot be
// used, its dialog and the failure. True when it was loaded.
bool LoadAndReportImageFile(const char* path, FirmwareImage& image, RunReport& report) {
  const std::string file = std::string("image file \"") + path + "\"";
  switch (LoadImageFile(path, image)) {
    case ImageFileLoad::NotFound:
      ConsoleWrite("FW file is not found.\n");
      report.failure = StepFailure(FailedStep::None, file + ": not found (no disk file there)");
      ShowDialog(kTextFileNotFound, kWarning);
      return false;
    case ImageFileLoad::TooSmall:
      ConsoleWrite("FW size is too small.\n");
      report.failure = StepFailure(FailedStep::None, file + ": too small (" +
                                                         std::to_string(image.loadedLength) +
                                                         " bytes read)");
      ShowDialog(kTextFileTooSmall, kWarning);
      return false;
    case ImageFileLoad::TooBig:
      ConsoleWrite("FW size is too big.\n");
      report.failure = StepFailure(FailedStep::None, file + ": too big (fills the whole flash)");
      ShowDialog(kTextFileTooBig, kWarning);
      return false;
    case ImageFileLoad::Loaded:
      break;
  }
  const FirmwareVersion version = ImageVersion(image);
  report.imageVersion = version;
  report.imageSize = image.loadedLength;
  ConsolePrintf("FW size=%d Bytes\n", static_cast<int>(image.loadedLength));
  ConsolePrintf("Tavik FW (BIN FILE):\n VER : %s\n", version.Text().c_str());
  return true;
}

// One attempt: the flash programmed (with retries), then the CIS block
// restored (with retries) once the flash verified. The failure, if any, is
// the report's.
bool ProgramAndRestoreOnce(DeviceChannel& channel, const RunRequest& request,
                           const FirmwareImage& image, const uint8_t* cisBackup,
                           FlashProgress& progress, RunReport& report) {
  report.cisRestored = false;
  report.versionAfter.reset();
  const JobResult flash = ProgramFlashWithRetries(channel, image, progress);
  report.flashPasses += flash.passes;
  if (!flash) {
    ConsoleWrite("Fail Firmware update!!\n");
    report.failure = flash.failure;
    LogEvent(request, "flash programming failed: " + flash.failure.reason);
    return false;
  }
  LogEvent(request, "flash programming verified after " + std::to_string(flash.passes) +
                        (flash.passes == 1 ? " pass" : " passes"));
  ConsoleWrite("Success Firmware update!!\n");
  report.versionAfter = ImageVersion(image);
  const JobResult cis = RestoreCisWithRetries(channel, cisBackup);
  report.cisPasses += cis.passes;
  if (!cis) {
    ConsoleWrite("Fail CIS verify\n");
    report.failure = cis.failure;
    LogEvent(request, "CIS restore failed: " + cis.failure.reason);
    return false;
  }
  LogEvent(request, "CIS restore verified after " + std::to_string(cis.passes) +
                        (cis.passes == 1 ? " pass" : " passes"));
  ConsoleWrite("Success Restore CIS Info\n");
  report.cisRestored = true;
  report.failure.reset();
  return true;
}

// Programs the image and restores the CIS block, as often as the user asks.
// Interrupts wait from the first flash write until the CIS block is restored
// or the attempt has given up; one that came meanwhile ends the attempts
// with the hold still on, for the teardown.
RunOutcome ProgramAndRestore(DeviceChannel& channel, const RunRequest& request,
                             const FirmwareImage& image, const uint8_t* cisBackup,
                             RunReport& report) {
  ConsoleProgress progress(request.mode == RunMode::UpdateBuiltIn, request);
  for (int attempt = 1;; ++attempt) {
    HoldInterrupts();
    LogEvent(request, "attempt " + std::to_string(attempt) + " begins");
    const bool updated =
        ProgramAndRestoreOnce(channel, request, image, cisBackup, progress, report);
    if (report.failure) report.failure->Prefix("attempt " + std::to_string(attempt));
    if (InterruptWasHeld()) return updated ? RunOutcome::Updated : RunOutcome::Failed;
    ReleaseInterrupts();
    if (updated) {
      ShowDialog(kTextUpdateComplete, kInformation);
      return RunOutcome::Updated;
    }
    if (!AskToRetry(kTextUpdateFailedRetry)) {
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
  ConsoleWrite("Fail Backup CIS Info\n");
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
                                                    FirmwareImage& image, const uint8_t* cisBackup,
                                                    RunReport& report) {
  // The bytes of the one read of the flash, for the backup.
  const bool backUp = request.record != nullptr && request.record->HasBackup();
  std::vector<uint8_t> flashBytes(backUp ? kFlashSize : 0);
  const FlashFirmware flash = ReadFlashFirmware(channel, backUp ? flashBytes.data() : nullptr);
  if (flash.versionRead) report.versionBefore = flash.version;
  LogEvent(request, "firmware version read: " +
                        (flash.versionRead ? flash.version.Text() : std::string("not read")));
  if (backUp) {
    std::string error;
    if (!request.record->SaveBackup(report, flashBytes.data(), flash.everyChunkRead,
                                    flash.versionRead, cisBackup, &error)) {
      std::fprintf(stderr, "tk930s-updater: backup \"%s\" not saved: %s; nothing was written to "
                           "the product\n",
                   request.record->BackupPath().c_str(), error.c_str());
      report.failure = StepFailure(FailedStep::None, "backup: " + error);
      LogEvent(request, "backup not saved: " + error);
      return RunOutcome::BackupNotSaved;
    }
    report.backupSaved = true;
    LogEvent(request, "backup saved to " + request.record->BackupPath());
  }
  if (request.mode == RunMode::UpdateBuiltIn) {
    ConsoleWrite(("Firmware Version (CURRENT):" + flash.version.Text() + "\n").c_str());
    ReportUnreadVersion(flash);
    // The stamp alone is not enough: an update that failed or stopped after
    // its second chunk leaves the latest stamp over other bytes.
    if (flash.version == kLatestFirmwareVersion) {
      if (flash.holdsBuiltInImage) {
        ConsoleWrite("The latest firmware has already been applied.\n");
        ShowDialog(kTextAlreadyLatest, kWarning);
        return RunOutcome::AlreadyLatest;
      }
      if (flash.everyChunkRead) {
        ConsoleWrite("The flash does not hold the complete firmware of this version.\n");
      } else {
        ConsoleWrite("The flash could not be read whole, so it could not be checked for the "
                    "complete firmware of this version.\n");
      }
    }
    LoadBuiltInImage(image);
    report.imageVersion = ImageVersion(image);
    report.imageSize = image.loadedLength;
    LogEvent(request, "image version: " + report.imageVersion->Text() + ", " +
                          std::to_string(report.imageSize) + " bytes (built in)");
    return std::nullopt;
  }
  ConsolePrintf("Tavik FW (CURRENT):\n VER : %s\n", flash.version.Text().c_str());
  ReportUnreadVersion(flash);
  if (request.mode == RunMode::Report) return RunOutcome::Reported;
  const char* path = request.imagePath ? request.imagePath->c_str() : kDefaultImagePath;
  if (!LoadAndReportImageFile(path, image, report)) {
    LogEvent(request, "image rejected: " + report.failure->reason);
    return RunOutcome::ImageRejected;
  }
  LogEvent(request, "image version: " + report.imageVersion->Text() + ", " +
                        std::to_string(report.imageSize) + " bytes (" + path + ")");
  return std::nullopt;
}

// The advice and the question, and the update when the user agrees.
RunOutcome ConfirmAndUpdate(DeviceChannel& channel, const RunRequest& request,
                            const FirmwareImage& image, const uint8_t* cisBackup,
                            RunReport& report) {
  ShowDialog(kTextConnectionAdvice, kWarning);
  if (!AskToProceed(kTextConfirmUpdate)) {
    ConsoleWrite("Update canceled.\n");
    return RunOutcome::Cancelled;
  }
  ConsoleWrite("FW update execute.\n");
  return ProgramAndRestore(channel, request, image, cisBackup, report);
}

// The work between opening and closing bridge access.
RunOutcome RunWithBridgeAccess(DeviceChannel& channel, const RunRequest& request,
                               FirmwareImage& image, uint8_t* cisBackup, RunReport& report) {
  if (!BackUpCisOrStop(channel, cisBackup, report)) return RunOutcome::NoCisBackup;
  if (const std::optional<RunOutcome> ending =
          ReportVersionAndLoadImage(channel, request, image, cisBackup, report)) {
    return *ending;
  }
  return ConfirmAndUpdate(channel, request, image, cisBackup, report);
}

// Whether the run ends with the notice to reconnect the product: after every
// update mode's ending that reached the device but the one that found it up
// to date, and the one that wrote nothing because the backup could not be
// saved.
bool EndsWithReconnectNotice(RunMode mode, RunOutcome outcome) {
  return mode != RunMode::Report && outcome != RunOutcome::AlreadyLatest &&
         outcome != RunOutcome::BackupNotSaved;
}

}  // namespace

RunReport RunUpdater(const RunRequest& request, ProductLocator& locator) {
  FirmwareImage image;
  std::memset(&image, 0, sizeof image);
  uint8_t cisBackup[kCisBlockSize] = {};
  ProductIdentity identity = {};
  RunReport report;

  if (!locator.FindProduct(&identity)) {
    LogEvent(request, "no product found");
    ConsoleWrite("Applicable products could not be found.\n");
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
  report.productFound = true;
  report.identity = identity;
  report.inquiryVendor = InquiryField(inquiry, 8, 8);
  report.inquiryProduct = InquiryField(inquiry, 16, 16);
  report.inquiryRevision = InquiryField(inquiry, 32, 4);
  report.inquiryVendorSpecific = InquiryField(inquiry, 36, 20);
  LogEvent(request, std::string("product found: USB ") + identity.vendorId + ":" +
                        identity.productId + " revision " + identity.revision + ", \"" +
                        Unpadded(report.inquiryVendor) + "\" \"" +
                        Unpadded(report.inquiryProduct) + "\" \"" +
                        Unpadded(report.inquiryRevision) + "\"");
  if (request.mode == RunMode::Report) PrintReport(identity, inquiry);

  OpenBridgeAccess(channel);
  report.outcome = RunWithBridgeAccess(channel, request, image, cisBackup, report);
  CloseBridgeAccess(channel);
  channel.Close();
  if (InterruptWasHeld()) EndHeldInterrupt();
  if (EndsWithReconnectNotice(request.mode, report.outcome)) ShowDialog(kTextReconnect, kWarning);
  return report;
}
