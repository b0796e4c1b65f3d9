// The programs' one start-and-end sequence.
#include "app/program_main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/event_log.h"
#include "app/run_context.h"
#include "app/run_report_json.h"
#include "app/updater.h"
#include "firmware/backup_file.h"
#include "platform/disk_file.h"
#include "platform/output_file.h"

namespace {

// Why an output file the options name cannot be used, or empty: it names
// one of the files the run reads (or the other output), or, for the log,
// it is a backup that appending would spoil.
std::string OutputRefusal(const std::string& output, bool isLog,
                          const std::vector<PlatformFile>& others) {
  for (const PlatformFile& other : others) {
    if (NameTheSameFile(output.c_str(), other.path.c_str())) return "it is " + other.what;
  }
  if (isLog) {
    if (DiskFile* file = OpenDiskFile(output.c_str())) {
      char magic[sizeof kBackupMagic] = {};
      uint32_t got = 0;
      const bool read = ReadDiskFile(file, magic, sizeof magic, &got);
      CloseDiskFile(file);
      if (read && got == sizeof magic && std::memcmp(magic, kBackupMagic, sizeof magic) == 0) {
        return "it is a backup file (it begins with TK930SBK)";
      }
    }
  }
  return std::string();
}

// The outputs the command line's options name, checked against what the
// run reads before anything is created: false after one line on the error
// stream.
bool CheckOutputNames(const CommandLineOptions& options, const RunRequest& request,
                      const std::vector<PlatformFile>& platformFiles, std::FILE* errors) {
  std::vector<PlatformFile> inputs = platformFiles;
  if (request.mode == RunMode::UpdateFromFile) {
    inputs.push_back({request.imagePath.value_or(kDefaultImagePath), "the image file"});
  }
  if (request.mode == RunMode::Restore) inputs.push_back({*request.imagePath, "the backup to restore"});
  if (options.logPath) {
    std::vector<PlatformFile> others = inputs;
    if (options.backupPath) others.push_back({*options.backupPath, "the backup file"});
    const std::string why = OutputRefusal(*options.logPath, true, others);
    if (!why.empty()) {
      PrintErrorLine("log \"" + *options.logPath + "\" cannot be used: " + why, errors);
      return false;
    }
  }
  if (options.backupPath) {
    const std::string why = OutputRefusal(*options.backupPath, false, inputs);
    if (!why.empty()) {
      PrintErrorLine("backup \"" + *options.backupPath + "\" cannot be used: " + why, errors);
      return false;
    }
  }
  return true;
}

// The files the options write: a log that can be opened, a backup file that
// does not exist yet; false after one line on the error stream (the command
// line cannot be run as asked, nothing is sent to a device).
bool OpenOutputs(const CommandLineOptions& options, EventLog& log, std::FILE* errors) {
  std::string error;
  if (options.backupPath && OutputPathExists(options.backupPath->c_str())) {
    PrintErrorLine("backup \"" + *options.backupPath +
                       "\" cannot be used: it exists already (a backup is never overwritten)",
                   errors);
    return false;
  }
  if (options.logPath && !log.Open(*options.logPath, errors, &error)) {
    PrintErrorLine("log \"" + *options.logPath + "\" cannot be opened: " + error, errors);
    return false;
  }
  return true;
}

// The run's end under options: the outcome journaled with its status, and
// the JSON report under --json.
int EndOptionRun(RunContext& context, const CommandLineOptions& options, const RunReport& report,
                 std::FILE* out) {
  const int status = ExitStatusOf(report.outcome);
  context.journal.Ended(report.outcome, status);
  if (options.json) {
    const std::string json = RunReportJson(context.journal.FinalReport(), context.request, status);
    (void)std::fwrite(json.data(), 1, json.size(), out);
    (void)std::fflush(out);
  }
  return status;
}

int RunWithoutOptions(const RunRequest& request, ProgramKind program, ProductLocator& locator,
                      InterruptHold& hold, const OutputStreams& streams) {
  RunContext context(request, hold, Console(streams.out), Dialogs(std::nullopt, false, streams.err));
  context.errors = streams.err;
  PrepareConsole(context);
  const RunReport report = RunUpdater(context, locator);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return ExitStatusWithoutOptions(program, report.outcome);
}

int RunWithOptions(const CommandLine& commandLine, ProductLocator& locator, InterruptHold& hold,
                   const OutputStreams& streams, const std::vector<PlatformFile>& platformFiles) {
  const CommandLineOptions& options = commandLine.options;
  const RunRequest& request = *commandLine.run;
  if (!CheckOutputNames(options, request, platformFiles, streams.err)) return kExitBadArguments;
  // The image (or the backup to restore) is read before any output file is
  // opened or written.
  std::unique_ptr<ImageFileRead> imageFile;
  if (request.mode == RunMode::UpdateFromFile) {
    imageFile = std::make_unique<ImageFileRead>();
    imageFile->load =
        LoadImageFile(request.imagePath.value_or(kDefaultImagePath).c_str(), imageFile->image);
  }
  std::unique_ptr<BackupContents> restoreBackup;
  std::string restoreRefusal;
  if (request.mode == RunMode::Restore) {
    restoreBackup = std::make_unique<BackupContents>();
    std::string why;
    if (!LoadBackupFile(*request.imagePath, restoreBackup.get(), &why)) {
      restoreRefusal = "backup \"" + *request.imagePath + "\" cannot be restored: " + why;
    }
  }
  EventLog log;
  if (!OpenOutputs(options, log, streams.err)) return kExitBadArguments;
  RunContext context(request, hold, Console(options.json ? streams.err : streams.out),
                     Dialogs(options.language, options.unattended, streams.err), &log);
  context.imageFile = std::move(imageFile);
  context.restoreBackup = std::move(restoreBackup);
  context.errors = streams.err;
  context.reconnectOnlyAfterWrites = true;
  context.backupPath = options.backupPath;
  context.device = options.device;
  context.dryRun = options.dryRun;
  context.journal.Started(context.request.mode, options.unattended, options.dryRun,
                          TK930S_PROGRAM_VERSION);

  // A backup that cannot be restored: nothing is looked for or sent.
  if (!restoreRefusal.empty()) {
    context.ErrorLine(restoreRefusal);
    context.journal.ImageRejected(StepFailure(FailedStep::None, restoreRefusal));
    RunReport report = context.journal.Report();
    report.outcome = RunOutcome::ImageRejected;
    return EndOptionRun(context, options, report, streams.out);
  }
  // A chosen device is looked at before the run starts: one that is not the
  // product ends it with nothing shown but one line.
  std::optional<ProductIdentity> product;
  if (options.device) {
    const std::string& device = *options.device;
    std::string error;
    if (!locator.ChooseDevice(device, &error)) {
      context.ErrorLine("device \"" + device + "\": " + error);
      context.journal.DeviceRefused(device, error);
      return kExitBadArguments;
    }
    product = LookForProduct(locator);
    if (!product) {
      context.ErrorLine("device \"" + device + "\" is not the product");
      context.journal.DeviceIsNotTheProduct(device);
      RunReport report = context.journal.Report();
      report.outcome = RunOutcome::NoProduct;
      return EndOptionRun(context, options, report, streams.out);
    }
  }
  PrepareConsole(context);
  if (!options.device) product = LookForProduct(locator);
  const RunReport report = RunOnProduct(context, locator, product);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return EndOptionRun(context, options, report, streams.out);
}

}  // namespace

int RunCommandLine(const CommandLine& commandLine, ProgramKind program, ProductLocator& locator,
                   InterruptHold& hold, const OutputStreams& streams,
                   const std::vector<PlatformFile>& platformFiles) {
  if (!commandLine.options.Any()) {
    return RunWithoutOptions(*commandLine.run, program, locator, hold, streams);
  }
  return RunWithOptions(commandLine, locator, hold, streams, platformFiles);
}

int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator,
                const std::vector<PlatformFile>& platformFiles) {
  const CommandLine commandLine = ParseCommandLine(argc, argv, program);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, program.kind);
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  InterruptHold hold;
  return RunCommandLine(commandLine, program.kind, locator, hold, OutputStreams(), platformFiles);
}
