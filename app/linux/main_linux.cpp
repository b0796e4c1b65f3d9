// The entry point of the Linux program for a real product: the command line,
// the console, a start-up check that the product's node can be opened and
// locked, then the same run as on Windows.
//
// Before anything else, a standard stream that is closed is opened on
// /dev/null (so that the node never takes its number), and SIGPIPE and
// SIGXFSZ are ignored for the whole run (output nobody reads fails as on
// Windows and the procedure goes on).
//
// Exit status: 0 after every run of the procedure (as the Windows program),
// 1 when the product was found but its node cannot be used, or for mode A
// in a build that carries the test image (nothing was sent to it), or when
// a closed standard stream cannot be opened on /dev/null (nothing was
// looked for), 2 for a mode letter that is not A, B or C or for options
// that cannot be run; 0 after --help and --version.
#include <cstdio>
#include <optional>
#include <string>

#include "app/Entry.h"
#include "app/Updater.h"
#include "app/linux/SysfsProductLocator.h"
#include "platform/posix/interrupt_signals.h"
#include "platform/posix/standard_streams.h"

namespace {

constexpr int kExitCannotUseProduct = 1;
constexpr int kExitUsage = 2;

const ExitStatusHelp kLinuxStatuses[] = {
    {"0", "a run of the procedure, whatever its outcome; --help, --version"},
    {"1", "the product was found but cannot be used; nothing was sent to it"},
    {"2", "a mode letter other than A, B or C, or options that cannot be run"},
    {"by signal", "an interrupt held back during the writes, once the product is safe"},
};
const ProgramHelp kLinuxProgramHelp = {kLinuxStatuses,
                                       sizeof kLinuxStatuses / sizeof kLinuxStatuses[0]};

}  // namespace

int main(int argc, char** argv) {
  posix_platform::IgnoreOutputSignals();
  if (!posix_platform::OpenClosedStandardStreams()) {
    std::fprintf(stderr, "tk930s-updater: a standard stream is closed and /dev/null cannot be opened\n");
    return kExitCannotUseProduct;
  }
  const CommandLine commandLine = ParseCommandLine(argc, argv, kLinuxProgramHelp);
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, kExitUsage);
  const std::optional<RunRequest>& request = commandLine.run;
  PrepareConsole(*request);

  SysfsProductLocator locator;
  ProductIdentity identity = {};
  // Without a product the run says so itself, as on Windows.
  if (locator.FindProduct(&identity)) {
#ifdef TK930S_TEST_IMAGE_BUILT_IN
    // Mode A would write code that cannot run into the product's flash.
    if (request->mode == RunMode::UpdateBuiltIn) {
      std::fprintf(stderr,
                   "tk930s-updater: this build carries the generated test image, not firmware; "
                   "mode A needs a build with -DTK930S_BUILTIN_IMAGE=<image file> (see README).\n");
      return kExitCannotUseProduct;
    }
#endif
    std::string failureLine;
    if (!locator.OpenNode(&failureLine)) {
      std::fprintf(stderr, "tk930s-updater: %s\n", failureLine.c_str());
      return kExitCannotUseProduct;
    }
  }
  // Every outcome has its own console lines and notices; the status stays 0.
  (void)RunUpdater(*request, locator);
  return 0;
}
