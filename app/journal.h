// A run's journal: it receives each fact of the run once, in the order the
// run meets them, keeps them in the run's report and writes each as a line
// of the event log when there is one. The JSON report and the exit status
// are made from the report it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/event_log.h"
#include "app/run_mode.h"
#include "app/run_report.h"
#include "firmware/failure.h"
#include "firmware/firmware_image.h"
#include "firmware/flash_program.h"

class Journal {
 public:
  // log: the event log's lines go there; null (or a log not open): none.
  explicit Journal(EventLog* log = nullptr) : log_(log) {}

  void Started(RunMode mode, bool unattended, bool dryRun, const char* programVersion);
  // The device the options named: refused as a name, or not the product.
  void DeviceRefused(const std::string& device, const std::string& error);
  void DeviceIsNotTheProduct(const std::string& device);
  void NoProductFound();
  // Where the product found is, for the report.
  void Located(const ProductLocation& location);
  // The product and the INQUIRY data read from it (length bytes, zero where
  // the read did not fill them).
  void ProductFound(const ProductIdentity& identity, const uint8_t* inquiry, std::size_t length);
  // The product found cannot be used: nothing was sent to it.
  void ProductUnusable(const ProductIdentity& identity, const std::string& reason);
  // Mode B could not read the version: failure says why.
  void VersionNotRead(const Failure& failure);
  void CisNotBackedUp(const Failure& failure);
  void VersionRead(const FlashFirmware& flash);
  void BackupSaved(const std::string& path);
  void BackupNotSaved(const std::string& reason);
  // source: "built in", or the file's path.
  void ImageLoaded(const FirmwareImage& image, const std::string& source);
  void ImageRejected(const Failure& failure);
  void AttemptBegins(int attempt);
  void FlashPassBegins(int pass);
  void FlashProgrammed(const JobResult& result);
  // The image's version, once the flash holds it.
  void FlashVerified(const FirmwareVersion& image);
  void CisRestored(const JobResult& result);
  // The attempt's failure, if any, is named after it.
  void AttemptEnds(int attempt);
  void InterruptHeld();
  // A dry run's verdict: the update would be offered; whether the flash
  // already holds the image (empty: not known).
  void WouldUpdate(std::optional<bool> imageInFlash);
  // The last fact: the outcome, and the exit status it gives.
  void Ended(RunOutcome outcome, int exitStatus);
  // The last fact of a batch (--all): how many runs it made and the status
  // it ends with.
  void BatchEnded(std::size_t runs, int exitStatus);

  const RunReport& Report() const { return report_; }
  // The report so far, with the outcome the run ends with.
  RunReport ReportEndingWith(RunOutcome outcome) const {
    RunReport report = report_;
    report.outcome = outcome;
    return report;
  }
  // The report with what the log says of itself, for the run's end.
  RunReport FinalReport() const;

 private:
  void Log(const std::string& text);

  EventLog* log_;
  RunReport report_;
};
