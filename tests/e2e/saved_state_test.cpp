// A product with saved state behaves like a real device across runs: a
// report, an update, and a report again show the old and the new firmware.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

const std::string kReportStart =
    "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
    "ODD Info:\n VID:Tavik   \n PID:TK930S          \n REV:1.00\n VSP:\n";

TEST(SavedState, ReportUpdateReportShowsTheNewVersion) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", R"({
    "products": [{"letter": "E", "state": {"flash": "e-flash.bin", "cis": "e-cis.bin"}}]
  })");
  const Invocation before{machine, {"B"}, "", "", ""};
  UpdaterRun run = RunUpdaterProgram(before);
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kReportStart + CurrentVersionBlock("3.20.12.5"));
  // A report leaves the device as it was, and the saved files say so.
  const std::vector<uint8_t> oldFlash = ReadBytes(dir.File("e-flash.bin"));
  ASSERT_EQ(oldFlash.size(), 32768u);
  EXPECT_EQ(oldFlash[0x1005], 0x12);

  run = RunUpdaterProgram({machine, {"A"}, "yes\n", "", ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kBanner + TypicalUpdateOutput());
  EXPECT_EQ(ReadBytes(dir.File("e-flash.bin")), BuiltInFlashImage());

  run = RunUpdaterProgram(before);
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kReportStart + CurrentVersionBlock("3.20.13.3"));

  // And mode A now finds nothing to do.
  run = RunUpdaterProgram({machine, {"A"}, "y\n", "", ""});
  EXPECT_EQ(run.process.out, kBanner + CurrentVersionA("3.20.13.3") +
                                 "The latest firmware has already been applied.\n");
}

}  // namespace
}  // namespace tk930s_test
