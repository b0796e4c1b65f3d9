// The entry point of the Linux program for a real product: the command line,
// the console, a start-up check that the product's node can be opened and
// locked, then the same run as on Windows.
//
// Before anything else, a standard stream that is closed is opened on
// /dev/null (so that the node never takes its number), and SIGPIPE and
// SIGXFSZ are ignored for the whole run (output nobody reads fails as on
// Windows and the procedure goes on).
//
// Exit status without options: 0 after every run of the procedure (as the
// Windows program), 1 when the product was found but its node cannot be
// used, or for mode A in a build that carries the test image (nothing was
// sent to it), or when a closed standard stream cannot be opened on
// /dev/null (nothing was looked for), 2 for a mode letter that is not A, B
// or C or for options that cannot be run; 0 after --help and --version.
// With options, each outcome has its own status (app/entry.h), as on
// Windows.
#include <cstdio>
#include <optional>
#include <string>

#include "app/entry.h"
#include "app/updater.h"
#include "app/linux/sysfs_product_locator.h"
#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/common/standard_streams.h"

namespace {

constexpr int kExitCannotUseProduct = 1;
constexpr int kExitUsage = 2;

const ExitStatusHelp kLinuxStatuses[] = {
    {"0", "updated, already current or reported (without options: every run); --help, --version"},
    {"1", "the product was found but cannot be used; nothing was written to it"},
    {"2", "a mode letter other than A, B or C, options that cannot be run, a log that"
          " cannot be opened, a backup file that exists"},
    {"3", "with options: no product (or the chosen device is not the product)"},
    {"4", "with options: the image file was rejected"},
    {"5", "with options: the update was cancelled"},
    {"6", "with options: the update failed"},
    {"7", "with options: the flash was updated but the CIS block not restored"},
    {"8", "with options: the backup could not be saved; nothing was written"},
    {"by signal", "an interrupt held back during the writes, once the product is safe"},
};
const ProgramHelp kLinuxProgramHelp = {kLinuxStatuses,
                                       sizeof kLinuxStatuses / sizeof kLinuxStatuses[0],
                                       kLinuxProgramOptions, kLinuxProgramOptionCount};

// A run that ends before RunUpdater because the product cannot be used:
// its status, and its report under options.
int ProductUnusable(OptionRun* run, const std::string& reason) {
  if (run == nullptr) return kExitCannotUseProduct;
  RunReport report;
  report.outcome = RunOutcome::ProductUnusable;
  report.failure = StepFailure(FailedStep::None, reason);
  return run->End(report);
}

}  // namespace

int main(int argc, char** argv) {
  posix_platform::IgnoreOutputSignals();
  if (!posix_platform::OpenClosedStandardStreams()) {
    std::fprintf(stderr, "tk930s-updater: a standard stream is closed and /dev/null cannot be opened\n");
    return kExitCannotUseProduct;
  }
  const CommandLine commandLine = ParseCommandLine(argc, argv, kLinuxProgramHelp);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, kExitUsage);
  SysfsProductLocator locator;
  std::optional<OptionRun> optionRun;
  std::optional<RunRequest> request = commandLine.run;
  if (commandLine.options.Any()) {
    optionRun.emplace(commandLine);
    int status = 0;
    if (!optionRun->Start(locator, &status)) return status;
    request = optionRun->Request();
  }
  OptionRun* run = optionRun ? &*optionRun : nullptr;
  PrepareConsole(*request);

  ProductIdentity identity = {};
  // Without a product the run says so itself, as on Windows.
  if (locator.FindProduct(&identity)) {
#ifdef TK930S_TEST_IMAGE_BUILT_IN
    // Mode A would write code that cannot run into the product's flash.
    if (request->mode == RunMode::UpdateBuiltIn) {
      std::fprintf(stderr,
                   "tk930s-updater: this build carries the generated test image, not firmware; "
                   "mode A needs a build with -DTK930S_BUILTIN_IMAGE=<image file> (see README).\n");
      return ProductUnusable(run, "this build carries the generated test image, not firmware");
    }
#endif
    std::string failureLine;
    if (!locator.OpenNode(&failureLine)) {
      std::fprintf(stderr, "tk930s-updater: %s\n", failureLine.c_str());
      return ProductUnusable(run, failureLine);
    }
  }
  // Every outcome has its own console lines and notices; without options
  // the status stays 0.
  const RunReport report = RunUpdater(*request, locator);
  return run != nullptr ? run->End(report) : 0;
}
