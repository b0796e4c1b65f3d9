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
// opened, a backup file that does not exist yet, a device this locator
// takes; false after one line on standard error (the command line cannot
// be run as asked, nothing is sent to a device).
bool CheckOptions(const RunOptions& options, EventLog& log) {
  std::string error;
  if (options.logPath && !log.Open(*options.logPath, &error)) {
    PrintErrorLine("log \"" + *options.logPath + "\" cannot be opened: " + error);
    return false;
  }
  if (options.backupPath) {
    if (options.backupPath->empty()) {
      error = "no file name";
    } else if (OutputPathExists(options.backupPath->c_str())) {
      error = "it exists already (a backup is never overwritten)";
    }
    if (!error.empty()) {
      PrintErrorLine("backup \"" + *options.backupPath + "\" cannot be used: " + error);
      return false;
    }
  }
  return true;
}

// The run's end under options: the outcome journaled with its status, and
// the JSON report under --json.
int EndOptionRun(RunContext& context, const RunOptions& options, RunReport report) {
  const int status = ExitStatusOf(report.outcome);
  context.journal.Ended(report.outcome, status);
  if (options.json) {
    report = context.journal.Report();
    const std::string json = RunReportJson(report, context.request, status);
    (void)std::fwrite(json.data(), 1, json.size(), stdout);
    (void)std::fflush(stdout);
  }
  return status;
}

int RunWithoutOptions(const RunRequest& request, ProgramKind program, ProductLocator& locator,
                      InterruptHold& hold) {
  RunContext context(request, hold);
  PrepareConsole(context);
  const RunReport report = RunUpdater(context, locator);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return ExitStatusWithoutOptions(program, report.outcome);
}

int RunWithOptions(const CommandLine& commandLine, ProductLocator& locator, InterruptHold& hold) {
  const RunOptions& options = commandLine.options;
  EventLog log;
  if (!CheckOptions(options, log)) return kExitBadArguments;
  RunContext context(*commandLine.run, hold, Console(options.json ? stderr : stdout),
                     Dialogs(options.language, options.unattended), &log);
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
      PrintErrorLine("device \"" + device + "\": " + error);
      context.journal.DeviceRefused(device, error);
      return kExitBadArguments;
    }
    product = LookForProduct(locator);
    if (!product) {
      PrintErrorLine("device \"" + device + "\" is not the product");
      context.journal.DeviceIsNotTheProduct(device);
      RunReport report = context.journal.Report();
      report.outcome = RunOutcome::NoProduct;
      return EndOptionRun(context, options, report);
    }
  }
  PrepareConsole(context);
  if (!options.device) product = LookForProduct(locator);
  const RunReport report = RunOnProduct(context, locator, product);
  if (report.interruptHeld) EndHeldInterrupt(context);
  return EndOptionRun(context, options, report);
}

}  // namespace

int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator) {
  const CommandLine commandLine = ParseCommandLine(argc, argv, program);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, program.kind);
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  InterruptHold hold;
  if (!commandLine.options.Any()) {
    return RunWithoutOptions(*commandLine.run, program.kind, locator, hold);
  }
  return RunWithOptions(commandLine, locator, hold);
}
