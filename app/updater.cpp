// The run: the identity report and the update procedure with its dialogs,
// on the channel that the run opens and closes on every path.
#include "app/updater.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_texts.h"
#include "bridge/bridge_access.h"
#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "firmware/backup_file.h"
#include "firmware/cis_backup.h"
#include "firmware/cis_restore.h"
#include "firmware/firmware_image.h"
#include "firmware/flash_program.h"
#include "platform/debug_text.h"

namespace {

// The INQUIRY of the identity report (mode B), read in every mode.
constexpr uint8_t kReportInquiryLength = 56;

constexpr NoticeKind kWarning = NoticeKind::Warning;
constexpr NoticeKind kInformation = NoticeKind::Information;

void PrintReport(const Console& console, const ProductIdentity& identity, const uint8_t* inquiry) {
  console.Printf("USB Descriptor:\n VID       :0x%s\n PID       :0x%s\n bcdDevice :0x%s\n",
                 identity.vendorId, identity.productId, identity.revision);
  // The precisions bound each read: the fields need not end in a zero byte.
  const char* text = reinterpret_cast<const char*>(inquiry);
  console.Printf("ODD Info:\n VID:%.8s\n PID:%.16s\n REV:%.4s\n VSP:%.20s\n", text + 8, text + 16,
                 text + 32, text + 36);
}

// A version line printed from a stamp that never arrived shows zeros, not
// the product's version: say so.
void ReportUnreadVersion(const Console& console, const FlashFirmware& flash) {
  if (!flash.versionRead) console.Write("The firmware version could not be read from the product.\n");
}

// "P:57\r", the bytes that printf("P:%d\r") gives, put together by hand: it
// is printed between two device commands, sixteen times in a run, and
// printf's formatting costs more than the rest of the line's way out.
// A run among several writes it as a whole line of its own instead.
void PrintCounter(const Console& console, int percent) {
  char line[16] = {'P', ':'};
  char* end = std::to_chars(line + 2, line + sizeof line - 2, percent).ptr;
  end[0] = console.WholeLines() ? '\n' : '\r';
  end[1] = '\0';
  console.Write(line);
}

// The console lines of a programming pass; the progress counter ("P:%d\r",
// from 57 to 100 over one step) in mode A only. Each pass is a fact of the
// journal.
class ConsoleProgress : public FlashProgress {
 public:
  ConsoleProgress(bool showCounter, RunContext& context)
      : showCounter_(showCounter), context_(context) {}

  void StepBegins(FlashStep step) override {
    switch (step) {
      case FlashStep::Writing:
        context_.journal.FlashPassBegins(++passes_);
        context_.console.Write("Firmware Writing...\n");
        break;
      case FlashStep::Reading:
        context_.console.Write("Firmware Reading...\n");
        break;
      case FlashStep::Comparing:
        context_.console.Write("Firmware Comparing...\n");
        break;
    }
  }

  void ChunkDone(FlashStep, uint32_t remaining) override {
    if (!showCounter_) return;
    PrintCounter(context_.console, static_cast<int>(100 - remaining * 50 / kFlashSize));
    context_.console.Flush();
  }

  void StepEnds(FlashStep) override {
    if (showCounter_ && !context_.console.WholeLines()) context_.console.Write("\n");
  }

 private:
  bool showCounter_;
  RunContext& context_;
  int passes_ = 0;
};

// The image file of mode C, with its console lines and, when it cannot be
// used, its dialog and the failure. True when it was loaded.
bool LoadAndReportImageFile(RunContext& context, const char* path, FirmwareImage& image) {
  const Console& console = context.console;
  const std::string file = std::string("image file \"") + path + "\"";
  const DialogMessage* dialog = nullptr;
  std::string reason;
  ImageFileLoad load;
  if (context.imageFile) {
    load = context.imageFile->load;
    image = context.imageFile->image;
  } else {
    load = LoadImageFile(path, image);
  }
  switch (load) {
    case ImageFileLoad::NotFound:
      console.Write("FW file is not found.\n");
      reason = file + ": not found (no disk file there)";
      dialog = &kTextFileNotFound;
      break;
    case ImageFileLoad::TooSmall:
      console.Write("FW size is too small.\n");
      reason = file + ": too small (" + std::to_string(image.loadedLength) + " bytes read)";
      dialog = &kTextFileTooSmall;
      break;
    case ImageFileLoad::TooBig:
      console.Write("FW size is too big.\n");
      reason = file + ": too big (fills the whole flash)";
      dialog = &kTextFileTooBig;
      break;
    case ImageFileLoad::Loaded:
      break;
  }
  if (dialog != nullptr) {
    context.journal.ImageRejected(StepFailure(FailedStep::None, reason));
    context.dialogs.Show(*dialog, kWarning);
    return false;
  }
  context.journal.ImageLoaded(image, path);
  console.Printf("FW size=%d Bytes\n", static_cast<int>(image.loadedLength));
  console.Printf("Tavik FW (BIN FILE):\n VER : %s\n", ImageVersion(image).Text().c_str());
  return true;
}

// The image of a restore: the backup's whole flash.
void LoadBackupImage(RunContext& context, FirmwareImage& image) {
  const BackupContents& backup = *context.restoreBackup;
  std::memcpy(image.bytes, backup.flash, kFlashSize);
  image.loadedLength = kFlashSize;
  context.journal.ImageLoaded(image, "backup " + context.request.imagePath.value_or(""));
  context.console.Printf("FW size=%d Bytes\n", static_cast<int>(image.loadedLength));
  context.console.Printf("Tavik FW (BACKUP FILE):\n VER : %s\n", ImageVersion(image).Text().c_str());
}

// How one attempt ended.
enum class Attempt { Updated, FlashFailed, CisFailed };

// One attempt: the flash programmed (with retries), then the CIS block
// restored (with retries) once the flash verified.
Attempt ProgramAndRestoreOnce(RunContext& context, DeviceChannel& channel,
                              const FirmwareImage& image, const uint8_t* cisBackup,
                              FlashProgress& progress) {
  const JobResult flash = ProgramFlashWithRetries(channel, image, progress);
  context.journal.FlashProgrammed(flash);
  if (!flash) {
    context.console.Write("Fail Firmware update!!\n");
    return Attempt::FlashFailed;
  }
  context.console.Write("Success Firmware update!!\n");
  context.journal.FlashVerified(ImageVersion(image));
  const JobResult cis = RestoreCisWithRetries(channel, cisBackup);
  context.journal.CisRestored(cis);
  if (!cis) {
    context.console.Write("Fail CIS verify\n");
    return Attempt::CisFailed;
  }
  context.console.Write("Success Restore CIS Info\n");
  return Attempt::Updated;
}

RunOutcome OutcomeOf(Attempt attempt) {
  switch (attempt) {
    case Attempt::Updated:
      return RunOutcome::Updated;
    case Attempt::FlashFailed:
      return RunOutcome::UpdateFailed;
    case Attempt::CisFailed:
      return RunOutcome::CisNotRestored;
  }
  return RunOutcome::UpdateFailed;
}

// Programs the image and restores the CIS block, as often as the user asks.
// Interrupts wait from the first flash write until the CIS block is restored
// or the attempt has given up; one that came meanwhile ends the attempts
// with the hold still on, for the teardown.
RunOutcome ProgramAndRestore(RunContext& context, DeviceChannel& channel,
                             const FirmwareImage& image, const uint8_t* cisBackup) {
  ConsoleProgress progress(context.request.mode == RunMode::UpdateBuiltIn, context);
  for (int attempt = 1;; ++attempt) {
    context.interrupts.Start();
    // An interrupt that came while another run of the process was writing
    // stops this one before it writes: the process ends by it once every
    // run has given its product back.
    if (context.interrupts.InterruptCame()) {
      context.journal.InterruptHeld();
      return RunOutcome::Cancelled;
    }
    context.journal.AttemptBegins(attempt);
    const Attempt result = ProgramAndRestoreOnce(context, channel, image, cisBackup, progress);
    context.journal.AttemptEnds(attempt);
    if (context.interrupts.InterruptCame()) {
      context.journal.InterruptHeld();
      return OutcomeOf(result);
    }
    context.interrupts.Stop();
    if (result == Attempt::Updated) {
      context.dialogs.Show(kTextUpdateComplete, kInformation);
      return RunOutcome::Updated;
    }
    if (!context.dialogs.AskToRetry(kTextUpdateFailedRetry)) {
      context.dialogs.Show(kTextUpdateFailed, kWarning);
      return OutcomeOf(result);
    }
  }
}

// The CIS backup, with its console line and dialog when it failed. True
// when the block was saved.
bool BackUpCisOrStop(RunContext& context, DeviceChannel& channel, uint8_t* cisBackup) {
  const JobResult backup = BackUpCis(channel, cisBackup);
  if (backup) return true;
  context.console.Write("Fail Backup CIS Info\n");
  context.journal.CisNotBackedUp(backup.failure);
  context.dialogs.Show(kTextNoUsableDrive, kWarning);
  return false;
}

// The backup file (--backup): the flash read whole once more and every
// chunk confirmed by two reads alike, so that what is saved is what the
// product holds; then the file, before anything is written. True when
// saved; then flash says what the confirmed bytes hold.
bool SaveBackup(RunContext& context, DeviceChannel& channel, FlashFirmware* flash,
                uint8_t* flashBytes, const uint8_t* cisBackup) {
  const std::string& path = *context.backupPath;
  std::string error;
  Failure disagreement;
  bool saved = false;
  if (!flash->everyChunkRead) {
    // The chunks that arrived say what they say; the backup needs them all.
    context.journal.VersionRead(*flash);
    error = "the flash could not be read whole";
  } else if (!ConfirmFlashRead(channel, flashBytes, flash, &disagreement)) {
    error = disagreement.reason;
  } else {
    const RunReport& report = context.journal.Report();
    BackupContents backup;
    backup.usbVendorId = report.identity.vendorId;
    backup.usbProductId = report.identity.productId;
    backup.usbRevision = report.identity.revision;
    backup.inquiryVendor = report.inquiryVendor;
    backup.inquiryProduct = report.inquiryProduct;
    backup.inquiryRevision = report.inquiryRevision;
    backup.inquiryVendorSpecific = report.inquiryVendorSpecific;
    backup.versionRead = flash->versionRead;
    std::memcpy(backup.flash, flashBytes, kFlashSize);
    std::memcpy(backup.cis, cisBackup, kCisBlockSize);
    saved = SaveBackupFile(path, backup, &error);
  }
  if (saved) {
    context.journal.BackupSaved(path);
    return true;
  }
  context.ErrorLine("backup \"" + path + "\" not saved: " + error +
                    "; nothing was written to the product");
  context.journal.BackupNotSaved(error);
  return false;
}

// The flash's version, with the version lines of the mode, and the ending
// when the run stops here (mode A finding the built-in image in place, mode
// B, a mode C file that cannot be used). Empty when the image is loaded and
// the update may go on.
std::optional<RunOutcome> ReportVersionAndLoadImage(RunContext& context,
                                                    const FlashFirmware& flash,
                                                    FirmwareImage& image) {
  const Console& console = context.console;
  if (context.request.mode == RunMode::UpdateBuiltIn) {
    console.Write("Firmware Version (CURRENT):" + flash.version.Text() + "\n");
    ReportUnreadVersion(console, flash);
    // The stamp alone is not enough: an update that failed or stopped after
    // its second chunk leaves the latest stamp over other bytes.
    if (flash.version == kLatestFirmwareVersion) {
      if (flash.holdsBuiltInImage) {
        console.Write("The latest firmware has already been applied.\n");
        context.dialogs.Show(kTextAlreadyLatest, kWarning);
        return RunOutcome::AlreadyLatest;
      }
      if (flash.everyChunkRead) {
        console.Write("The flash does not hold the complete firmware of this version.\n");
      } else {
        console.Write("The flash could not be read whole, so it could not be checked for the "
                      "complete firmware of this version.\n");
      }
    }
    LoadBuiltInImage(image);
    context.journal.ImageLoaded(image, "built in");
    return std::nullopt;
  }
  console.Printf("Tavik FW (CURRENT):\n VER : %s\n", flash.version.Text().c_str());
  ReportUnreadVersion(console, flash);
  if (context.request.mode == RunMode::Report) {
    if (flash.versionRead) return RunOutcome::Reported;
    // The version is what the report is for: a run that could not read it
    // did not report.
    context.journal.VersionNotRead(CommandFailure(
        FailedStep::Read, "firmware version: flash read of the chunk that holds it",
        flash.stampChunkRead));
    return RunOutcome::VersionNotRead;
  }
  if (context.request.mode == RunMode::Restore) {
    LoadBackupImage(context, image);
    return std::nullopt;
  }
  const char* path = context.request.imagePath ? context.request.imagePath->c_str() : kDefaultImagePath;
  if (!LoadAndReportImageFile(context, path, image)) return RunOutcome::ImageRejected;
  return std::nullopt;
}

// A dry run's verdict, once the image is loaded: the update would be
// offered, and whether the flash already holds the image over its length.
RunOutcome SayWhatWouldBeDone(RunContext& context, const FlashFirmware& flash,
                              const uint8_t* flashBytes, const FirmwareImage& image) {
  std::optional<bool> inFlash;
  if (flash.everyChunkRead) {
    inFlash = context.request.mode == RunMode::UpdateBuiltIn
                  ? flash.holdsBuiltInImage
                  : std::memcmp(flashBytes, image.bytes, image.loadedLength) == 0;
  }
  context.console.Write("Dry run: the update would write the firmware " +
                        ImageVersion(image).Text() + " over " + flash.version.Text() +
                        "; nothing was written.\n");
  if (!inFlash) {
    context.console.Write("The flash could not be read whole, so whether it holds this image is "
                          "not known.\n");
  } else if (*inFlash) {
    context.console.Printf("The flash already holds this image over its %u bytes.\n",
                           static_cast<unsigned>(image.loadedLength));
  } else {
    context.console.Write("The flash does not hold this image.\n");
  }
  context.journal.WouldUpdate(inFlash);
  return RunOutcome::WouldUpdate;
}

// The advice and the question, and the update when the user agrees.
RunOutcome ConfirmAndUpdate(RunContext& context, DeviceChannel& channel, const FirmwareImage& image,
                            const uint8_t* cisBackup) {
  context.dialogs.Show(kTextConnectionAdvice, kWarning);
  if (!context.dialogs.AskToProceed(kTextConfirmUpdate)) {
    context.console.Write("Update canceled.\n");
    return RunOutcome::Cancelled;
  }
  context.console.Write("FW update execute.\n");
  return ProgramAndRestore(context, channel, image, cisBackup);
}

// The work between opening and closing bridge access.
RunOutcome RunWithBridgeAccess(RunContext& context, DeviceChannel& channel) {
  uint8_t cisBackup[kCisBlockSize] = {};
  if (!BackUpCisOrStop(context, channel, cisBackup)) return RunOutcome::NoCisBackup;
  // A restore writes the product's own CIS block back, as every update does.
  if (context.request.mode == RunMode::Restore &&
      std::memcmp(cisBackup, context.restoreBackup->cis, kCisBlockSize) != 0) {
    context.console.Write("The product's CIS block differs from the backup's; the product's own "
                          "block is kept.\n");
  }

  // With a backup the flash's bytes are kept, confirmed and saved first, and
  // the version is the confirmed bytes'; a dry run keeps them to compare
  // with the image.
  const bool backUp = context.backupPath.has_value();
  const bool keepBytes = backUp || context.dryRun;
  std::vector<uint8_t> flashBytes(keepBytes ? kFlashSize : 0);
  FlashFirmware flash = ReadFlashFirmware(channel, keepBytes ? flashBytes.data() : nullptr);
  if (backUp && !SaveBackup(context, channel, &flash, flashBytes.data(), cisBackup)) {
    return RunOutcome::BackupNotSaved;
  }
  context.journal.VersionRead(flash);

  FirmwareImage image;
  std::memset(&image, 0, sizeof image);
  if (const std::optional<RunOutcome> ending = ReportVersionAndLoadImage(context, flash, image)) {
    return *ending;
  }
  if (context.dryRun) return SayWhatWouldBeDone(context, flash, flashBytes.data(), image);
  return ConfirmAndUpdate(context, channel, image, cisBackup);
}

// Whether the backup of a restore was taken from a product with this one's
// USB identity and INQUIRY fields; when not, one line says whose it is and
// the run ends before anything is written.
bool RestoresThisProduct(RunContext& context) {
  const BackupContents& backup = *context.restoreBackup;
  const RunReport& report = context.journal.Report();
  const bool same = backup.usbVendorId == report.identity.vendorId &&
                    backup.usbProductId == report.identity.productId &&
                    backup.usbRevision == report.identity.revision &&
                    backup.inquiryVendor == report.inquiryVendor &&
                    backup.inquiryProduct == report.inquiryProduct &&
                    backup.inquiryRevision == report.inquiryRevision &&
                    backup.inquiryVendorSpecific == report.inquiryVendorSpecific;
  if (same) return true;
  const std::string reason = "backup \"" + context.request.imagePath.value_or("") +
                             "\" is of another product (USB " + backup.usbVendorId + ":" +
                             backup.usbProductId + " revision " + backup.usbRevision + ", \"" +
                             backup.inquiryVendor + "\" \"" + backup.inquiryProduct + "\" \"" +
                             backup.inquiryRevision + "\"); nothing was written";
  context.ErrorLine(reason);
  context.journal.ImageRejected(StepFailure(FailedStep::None, reason));
  return false;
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

std::optional<ProductIdentity> LookForProduct(ProductLocator& locator) {
  ProductIdentity identity = {};
  if (!locator.FindProduct(&identity)) return std::nullopt;
  return identity;
}

RunReport RunOnProduct(RunContext& context, ProductLocator& locator,
                       const std::optional<ProductIdentity>& product) {
  if (!product) {
    context.journal.NoProductFound();
    context.console.Write("Applicable products could not be found.\n");
    context.dialogs.Show(kTextNoUsableDrive, kWarning);
    return context.journal.ReportEndingWith(RunOutcome::NoProduct);
  }

  if (context.reportsLocation) context.journal.Located(locator.LocationFound());
  ProductAccess access = locator.Open(context.request.mode);
  if (!access.Usable()) {
    context.ErrorLine(access.unusableLine);
    context.journal.ProductUnusable(*product, access.unusableReason);
    return context.journal.ReportEndingWith(RunOutcome::ProductUnusable);
  }

  // A channel that fails to open makes every later command fail at once:
  // the INQUIRY fields stay empty and the CIS test ends the procedure.
  DeviceChannel channel;
  (void)channel.Open(std::move(access.transport));
  uint8_t inquiry[kReportInquiryLength] = {};
  (void)ScsiInquiry(channel, inquiry, kReportInquiryLength);
  context.journal.ProductFound(*product, inquiry, sizeof inquiry);
  if (context.request.mode == RunMode::Report) PrintReport(context.console, *product, inquiry);
  if (context.request.mode == RunMode::Restore && !RestoresThisProduct(context)) {
    channel.Close();
    return context.journal.ReportEndingWith(RunOutcome::ImageRejected);
  }

  OpenBridgeAccess(channel);
  const RunOutcome outcome = RunWithBridgeAccess(context, channel);
  CloseBridgeAccess(channel);
  channel.Close();
  RunReport report = context.journal.ReportEndingWith(outcome);
  if (report.interruptHeld) return report;
  const bool reconnect = context.reconnectOnlyAfterWrites
                             ? report.flashWritten
                             : EndsWithReconnectNotice(context.request.mode, outcome);
  if (reconnect) {
    context.dialogs.Show(kTextReconnect, kWarning);
  }
  return report;
}

RunReport RunUpdater(RunContext& context, ProductLocator& locator) {
  return RunOnProduct(context, locator, LookForProduct(locator));
}

void PrepareConsole(const RunContext& context) {
  const RunRequest& request = context.request;
  if (request.mode == RunMode::UpdateFromFile && request.imagePath) {
    WriteDebugText(request.imagePath->c_str());
  } else if (request.mode == RunMode::UpdateBuiltIn) {
    context.console.Write("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n");
  }
}

void EndHeldInterrupt(RunContext& context) {
  context.console.Write("The interrupt was held back until the device was safe.\n");
  context.console.Flush();
  context.interrupts.EndAsTheInterruptAsked();
}
