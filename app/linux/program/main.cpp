// The entry point of the Linux program for a real product: the sysfs
// locator handed to the programs' one start-and-end sequence.
//
// Before anything else, a standard stream that is closed is opened on
// /dev/null (so that the node never takes its number), and SIGPIPE and
// SIGXFSZ are ignored for the whole run (output nobody reads fails as on
// Windows and the procedure goes on). A closed stream that cannot be opened
// on /dev/null ends the program with status 1, before anything is looked
// for.
#include "app/console.h"
#include "app/exit_status.h"
#include "app/linux/sysfs_product_locator.h"
#include "app/program_main.h"
#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/common/standard_streams.h"

namespace {

// A build that carries the generated test image (not firmware) refuses mode
// A on a product it finds, unless it says that it never reaches a real one
// (the kernel rig's build).
#ifdef TK930S_TEST_IMAGE_BUILT_IN
constexpr bool kRefusesBuiltInImage = true;
#else
constexpr bool kRefusesBuiltInImage = false;
#endif

}  // namespace

int main(int argc, char** argv) {
  posix_platform::IgnoreOutputSignals();
  if (!posix_platform::OpenClosedStandardStreams()) {
    PrintErrorLine("a standard stream is closed and /dev/null cannot be opened");
    return kExitProductUnusable;
  }
  SysfsProductLocator locator("/sys", SystemSgNodeCalls(), kRefusesBuiltInImage);
  return ProgramMain(argc, argv, kLinuxProgram, locator);
}
