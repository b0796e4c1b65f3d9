// The programs' one start-and-end sequence.
#include "app/program_main.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/event_log.h"
#include "app/run_context.h"
#include "app/run_report_json.h"
#include "app/updater.h"
#include "platform/output_file.h"

namespace {

// The run that the command line's options describe: a log that can be
// opened, a backup file that does not exist yet; false after one line on
// the error stream (the command line cannot be run as asked, nothing is sent
// to a device).
bool CheckOptions(const CommandLineOptions& options, EventLog& log, std::FILE* errors) {
  std::string error;
  if (options.logPath && !log.Open(*options.logPath, &error)) {
    PrintErrorLine("log \"" + *options.logPath + "\" cannot be opened: " + error, errors);
    return false;
  }
  if (options.backupPath) {
    if (options.backupPath->empty()) {
      error = "no file name";
    } else if (OutputPathExists(options.backupPath->c_str())) {
      error = "it exists already (a backup is never overwritten)";
    }
    if (!error.empty()) {
      PrintErrorLine("backup \"" + *options.backupPath + "\" cannot be used: " + error, errors);
      return false;
    }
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
    const std::string json = RunReportJson(context.journal.Report(), context.request, status);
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
                   const OutputStreams& streams) {
  const CommandLineOptions& options = commandLine.options;
  EventLog log;
  if (!CheckOptions(options, log, streams.err)) return kExitBadArguments;
  RunContext context(*commandLine.run, hold, Console(options.json ? streams.err : streams.out),
                     Dialogs(options.language, options.unattended, streams.err), &log);
  context.errors = streams.err;
  context.backupPath = options.backupPath;
  context.device = options.device;
  context.journal.Started(context.request.mode, options.unattended, TK930S_PROGRAM_VERSION);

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
                   InterruptHold& hold, const OutputStreams& streams) {
  if (!commandLine.options.Any()) {
    return RunWithoutOptions(*commandLine.run, program, locator, hold, streams);
  }
  return RunWithOptions(commandLine, locator, hold, streams);
}

int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator) {
  const CommandLine commandLine = ParseCommandLine(argc, argv, program);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, program.kind);
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  InterruptHold hold;
  return RunCommandLine(commandLine, program.kind, locator, hold);
}
