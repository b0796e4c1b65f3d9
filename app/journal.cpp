// The journal's facts: each kept in the report and written to the log.
#include "app/journal.h"

#include <cstring>

#include "app/text.h"

namespace {

// An INQUIRY field up to its first zero byte.
std::string InquiryField(const uint8_t* inquiry, std::size_t length, std::size_t offset,
                         std::size_t width) {
  // Has to come before the subtraction below, which is unsigned and would wrap for an offset past
  // the end.
  if (offset >= length) return std::string();
  // A field cut short by the data keeps what is there: with length 40, offset 36 and width 20,
  // width becomes 4.
  if (offset + width > length) width = length - offset;
  const char* text = reinterpret_cast<const char*>(inquiry + offset);
  // The field need not hold a zero byte, so width bounds the scan; trailing blanks stay in the
  // result.
  std::size_t used = 0;
  while (used < width && text[used] != '\0') ++used;
  return std::string(text, used);
}

std::string Passes(int passes) {
  return std::to_string(passes) + (passes == 1 ? " pass" : " passes");
}

}  // namespace

// Only null is checked here, because EventLog::Line itself passes over a log that is not open. The
// report is filled either way.
void Journal::Log(const std::string& text) {
  if (log_ != nullptr) log_->Line(text);
}

void Journal::Started(RunMode mode, bool unattended, bool dryRun, const char* programVersion) {
  report_.dryRun = dryRun;
  Log(std::string("start: tk930s-updater ") + programVersion + ", mode " + NameOf(mode) +
      (unattended ? ", unattended" : "") + (dryRun ? ", dry run" : ""));
}

// Goes to the log only; the report does not change.
void Journal::DeviceRefused(const std::string& device, const std::string& error) {
  Log("device \"" + LogText(device, TextKind::Utf8) + "\": " + error);
}

void Journal::DeviceIsNotTheProduct(const std::string& device) {
  Log("device \"" + LogText(device, TextKind::Utf8) + "\" is not the product");
}

void Journal::NoProductFound() { Log("no product found"); }

void Journal::Located(const ProductLocation& location) { report_.location = location; }

void Journal::ProductFound(const ProductIdentity& identity, const uint8_t* inquiry,
                           std::size_t length) {
  report_.productFound = true;
  report_.identity = identity;
  report_.inquiryRead = true;
  // The offsets are those of standard INQUIRY data. With length 36 the last field comes out empty,
  // since its offset is not below the length.
  report_.inquiryVendor = InquiryField(inquiry, length, 8, 8);
  report_.inquiryProduct = InquiryField(inquiry, length, 16, 16);
  report_.inquiryRevision = InquiryField(inquiry, length, 32, 4);
  report_.inquiryVendorSpecific = InquiryField(inquiry, length, 36, 20);
  // Padding blanks are dropped for the log line alone; the report keeps the fields as read.
  const auto field = [](const std::string& text) {
    return "\"" + LogText(WithoutTrailingBlanks(text), TextKind::Ascii) + "\"";
  };
  Log(std::string("product found: USB ") + LogText(identity.vendorId, TextKind::Ascii) + ":" +
      LogText(identity.productId, TextKind::Ascii) + " revision " +
      LogText(identity.revision, TextKind::Ascii) + ", " + field(report_.inquiryVendor) + " " +
      field(report_.inquiryProduct) + " " + field(report_.inquiryRevision));
}

// Writes no line of its own: the reason reaches the log when Ended appends the failure.
// inquiryRead is left alone, as no INQUIRY data comes with this fact.
void Journal::ProductUnusable(const ProductIdentity& identity, const std::string& reason) {
  report_.productFound = true;
  report_.identity = identity;
  report_.failure = StepFailure(FailedStep::None, reason);
}

void Journal::VersionNotRead(const Failure& failure) { report_.failure = failure; }

// Works on a copy, and sets logComplete only when a log is open. Called before the last line is
// logged, it would miss a failure to write that line.
RunReport Journal::FinalReport() const {
  RunReport report = report_;
  if (log_ != nullptr && log_->IsOpen()) report.logComplete = log_->Complete();
  return report;
}

void Journal::CisNotBackedUp(const Failure& failure) { report_.failure = failure; }

void Journal::VersionRead(const FlashFirmware& flash) {
  if (flash.versionRead) report_.versionBefore = flash.version;
  Log("firmware version read: " +
      (flash.versionRead ? flash.version.Text() : std::string("not read")));
}

void Journal::BackupSaved(const std::string& path) {
  report_.backupSaved = true;
  Log("backup saved to " + LogText(path, TextKind::Utf8, Quoting::Bare));
}

// The report's reason carries the "backup: " prefix and this line does not, so Ended later shows
// the same reason with it.
void Journal::BackupNotSaved(const std::string& reason) {
  report_.failure = StepFailure(FailedStep::None, "backup: " + reason);
  Log("backup not saved: " + LogText(reason, TextKind::Utf8, Quoting::Bare));
}

void Journal::ImageLoaded(const FirmwareImage& image, const std::string& source) {
  report_.imageVersion = ImageVersion(image);
  report_.imageSize = image.loadedLength;
  Log("image version: " + report_.imageVersion->Text() + ", " +
      std::to_string(report_.imageSize) + " bytes (" + LogText(source, TextKind::Utf8, Quoting::Bare) +
      ")");
}

void Journal::ImageRejected(const Failure& failure) {
  report_.failure = failure;
  Log("image rejected: " + LogText(failure.reason, TextKind::Utf8, Quoting::Bare));
}

// Clears what an earlier attempt achieved, so that a retry cannot report it as its own. The pass
// counts, flashWritten and the failure carry over.
void Journal::AttemptBegins(int attempt) {
  report_.cisRestored = false;
  report_.versionAfter.reset();
  Log("attempt " + std::to_string(attempt) + " begins");
}

// Set as the pass begins, before its result is known, and never cleared: a pass that fails still
// leads to the replug line in Ended.
void Journal::FlashPassBegins(int pass) {
  report_.flashWritten = true;
  Log("flash programming: pass " + std::to_string(pass) + " begins");
}

void Journal::FlashProgrammed(const JobResult& result) {
  // Summed over the attempts, failed ones included: 2 passes and then 1 give 3 in the report,
  // while each log line names its own attempt's count.
  report_.flashPasses += result.passes;
  if (!result) {
    report_.failure = result.failure;
    Log("flash programming failed: " + result.failure.reason);
    return;
  }
  Log("flash programming verified after " + Passes(result.passes));
}

void Journal::FlashVerified(const FirmwareVersion& image) { report_.versionAfter = image; }

void Journal::CisRestored(const JobResult& result) {
  report_.cisPasses += result.passes;
  if (!result) {
    report_.failure = result.failure;
    Log("CIS restore failed: " + result.failure.reason);
    return;
  }
  report_.cisRestored = true;
  // Drops the failure recorded so far, such as an earlier attempt's; otherwise AttemptEnds would
  // prefix it and Ended would append it to the outcome.
  report_.failure.reset();
  Log("CIS restore verified after " + Passes(result.passes));
}

void Journal::AttemptEnds(int attempt) {
  // Changes the failure held at this moment, so it belongs after the attempt's results have been
  // recorded.
  if (report_.failure) report_.failure->Prefix("attempt " + std::to_string(attempt));
}

void Journal::InterruptHeld() { report_.interruptHeld = true; }

void Journal::WouldUpdate(std::optional<bool> imageInFlash) {
  report_.imageInFlash = imageInFlash;
  // An empty imageInFlash adds nothing to the line, so an unknown state is not logged as "does not
  // hold"; the inner test reads the value only when there is one.
  Log(std::string("dry run: the update would be offered; nothing was written") +
      (imageInFlash ? (*imageInFlash ? "; the flash already holds the image"
                                     : "; the flash does not hold the image")
                    : ""));
}

void Journal::BatchEnded(std::size_t runs, int exitStatus) {
  Log("batch ended: " + std::to_string(runs) + (runs == 1 ? " run" : " runs") + ", exit status " +
      std::to_string(exitStatus));
}

void Journal::Ended(RunOutcome outcome, int exitStatus) {
  report_.outcome = outcome;
  // Depends on flashWritten and not on the outcome, so a failed update asks for the replug too. It
  // is logged first, which leaves the outcome as the later line.
  if (report_.flashWritten) {
    Log("replug required: the flash was written; unplug the product's USB cable and AC adapter, "
        "then plug them in again");
  }
  Log(std::string("outcome: ") + OutcomeName(outcome) + ", exit status " +
      std::to_string(exitStatus) +
      (report_.failure ? ": " + LogText(report_.failure->reason, TextKind::Utf8, Quoting::Bare)
                       : std::string()));
}
