// The entry point: run mode from the first argument, the image path from the
// second, the banner, debugger output, an unbuffered console and exit status
// 0. Runs on a machine without drives, so that the run itself finds nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "app/UpdateMode.h"
#include "emulator/machine.h"
#include "tests/support/stdout_capture.h"

namespace {

const std::string kBanner = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";
// What a run prints after the entry point on a machine without the product.
const std::string kNothingFound = "Applicable products could not be found.\n";

// FirmwareFilePath as static initialisation left it, taken before any test.
std::string g_pathBeforeMain;

class PathSnapshot : public ::testing::Environment {
 public:
  void SetUp() override { g_pathBeforeMain = FirmwareFilePath; }
};
::testing::Environment* const g_snapshot = ::testing::AddGlobalTestEnvironment(new PathSnapshot);

struct RunResult {
  int status = -1;
  std::string out;
};

class EntryPoint : public ::testing::Test {
 protected:
  EntryPoint() : scope_(machine) {}
  void TearDown() override { FirmwareFilePath = g_pathBeforeMain; }

  RunResult Start(std::vector<std::string> args) {
    args.insert(args.begin(), "tk930s-updater");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult run;
    tk930s_test::StdoutCapture capture;
    run.status = UpdaterMain(static_cast<int>(args.size()), argv.data());
    run.out = capture.Text();
    return run;
  }

  // The output is the expected prefix, then at most the scan's report that
  // no product is there.
  static void ExpectOutput(const std::string& out, const std::string& prefix) {
    ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
    const std::string rest = out.substr(prefix.size());
    EXPECT_TRUE(rest.empty() || rest == kNothingFound) << "after the prefix: " << rest;
  }

  emu::Machine machine;
  emu::MachineScope scope_;
};

TEST_F(EntryPoint, PathDefaultsToBareFileName) { EXPECT_EQ(g_pathBeforeMain, "TK930S.bin"); }

TEST_F(EntryPoint, ModesFromTheFirstCharacter) {
  struct Case {
    std::vector<std::string> args;
    bool banner;
    const char* debugOutput;  // nullptr: none
    const char* path;         // nullptr: FirmwareFilePath untouched
  };
  const Case cases[] = {
      {{}, true, nullptr, nullptr},
      {{"A"}, true, nullptr, nullptr},
      {{"Axyz"}, true, nullptr, nullptr},
      {{"A", "image.bin"}, true, nullptr, nullptr},
      {{"B"}, false, nullptr, nullptr},
      {{"B", "image.bin"}, false, nullptr, nullptr},
      {{"B", "image.bin", "extra"}, false, nullptr, nullptr},
      {{"C"}, false, nullptr, nullptr},
      {{"Cxyz"}, false, nullptr, nullptr},
      {{"C", "D:\\fw\\new.bin"}, false, "D:\\fw\\new.bin", "D:\\fw\\new.bin"},
      {{"Cxyz", "new.bin", "ignored"}, false, "new.bin", "new.bin"},
      {{"C", "C:\\My Files\\tk 930.bin"}, false, "C:\\My Files\\tk 930.bin",
       "C:\\My Files\\tk 930.bin"},
      {{"C", "  padded  "}, false, "  padded  ", "  padded  "},
      {{"C", ""}, false, "", ""},
      {{"C", "\x83\x74\x83\x40\x83\x43\x83\x8B.bin"}, false, "\x83\x74\x83\x40\x83\x43\x83\x8B.bin",
       "\x83\x74\x83\x40\x83\x43\x83\x8B.bin"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name.empty() ? "no argument" : name);
    machine.log.debugOutput.clear();
    FirmwareFilePath = "sentinel.bin";

    const RunResult run = Start(c.args);
    EXPECT_EQ(run.status, 0);
    ExpectOutput(run.out, c.banner ? kBanner : "");
    if (!c.banner) {
      EXPECT_EQ(run.out.find("Firmware Update Utility"), std::string::npos);
    }
    if (c.debugOutput != nullptr) {
      EXPECT_EQ(machine.log.debugOutput, std::vector<std::string>{c.debugOutput});
    } else {
      EXPECT_TRUE(machine.log.debugOutput.empty());
    }
    EXPECT_EQ(FirmwareFilePath, c.path != nullptr ? c.path : "sentinel.bin");
  }
}

TEST_F(EntryPoint, LongPathArrivesWhole) {
  const std::string path = "C:\\" + std::string(4000, 'p') + ".bin";
  const RunResult run = Start({"C", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(FirmwareFilePath, path);
  EXPECT_EQ(machine.log.debugOutput, std::vector<std::string>{path});
}

TEST_F(EntryPoint, OtherFirstCharactersGetTheUsageLineAndTouchNothing) {
  const char* const firsts[] = {"a", "b", "c", "1", "-", "", "D", "Z", "@", "\xC3"};
  for (const char* first : firsts) {
    SCOPED_TRACE(std::string("[") + first + "]");
    FirmwareFilePath = "sentinel.bin";
    const RunResult run = Start({first, "image.bin"});
    EXPECT_EQ(run.status, 0);
    // One line that names the three modes.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    for (const char* mode : {"A", "B", "C"}) {
      EXPECT_NE(run.out.find(mode), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find("Firmware Update Utility"), std::string::npos);
    EXPECT_EQ(FirmwareFilePath, "sentinel.bin");
  }
  EXPECT_TRUE(machine.log.debugOutput.empty());
  EXPECT_TRUE(machine.log.commands.empty());
  EXPECT_TRUE(machine.log.dialogs.empty());
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetDriveTypeA), 0u);
  EXPECT_EQ(machine.faults.Calls(emu::Api::CreateFileA), 0u);
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetVersionExA), 0u);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

// After the entry point has run, console output reaches the descriptor at
// once, without a flush.
TEST_F(EntryPoint, StandardOutputIsUnbuffered) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  static char fullBuffer[4096];
  std::setvbuf(stdout, fullBuffer, _IOFBF, sizeof(fullBuffer));

  std::string b = "B";
  char* argv[] = {const_cast<char*>("tk930s-updater"), b.data(), nullptr};
  const int status = UpdaterMain(2, argv);
  std::printf("probe");  // no flush

  std::string seen;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) seen.append(chunk, n);

  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // never leave the static buffer in use

  EXPECT_EQ(status, 0);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.substr(seen.size() - 5), "probe");
}

}  // namespace
