// A product with saved state behaves like a real device across runs: a
// report, an update, and a report again show the old and the new firmware;
// a run killed at any moment leaves state the next run loads; runs that share
// the state never lose or mix an update; a save that fails stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr char kStateMachine[] = R"({
  "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin",
                                          "registers": "state/registers.json"}}]
})";

// The updater started on a machine file with its standard input from a
// descriptor and its standard error into a file; standard output discarded.
pid_t StartUpdater(const std::string& machine, const char* mode, int input, const std::string& errPath) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::dup2(input, 0);
  const int null = ::open("/dev/null", O_WRONLY);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(null, 1);
  ::dup2(err, 2);
  ::setenv("TK930S_EMULATED_MACHINE", machine.c_str(), 1);
  ::unsetenv("TK930S_EMULATED_LOG");
  ::execl(TK930S_UPDATER_PATH, TK930S_UPDATER_PATH, mode, static_cast<char*>(nullptr));
  ::_exit(127);
}

// A pipe holding the given input, its writing end closed unless kept open.
int InputPipe(const std::string& text, int* keepWriting = nullptr) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  if (keepWriting != nullptr) {
    *keepWriting = ends[1];
  } else {
    ::close(ends[1]);
  }
  return ends[0];
}

int WaitFor(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Killed at random moments of an update (SIGKILL, SIGINT, SIGTERM), the next
// run always loads the state, and each 4 KiB chunk of the saved flash is the
// old chunk or the new one: a save never leaves a torn or empty file.
TEST(SavedState, AnUpdateKilledAtAnyMomentLeavesStateTheNextRunLoads) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", kStateMachine);
  const std::vector<uint8_t> newFlash = BuiltInFlashImage();
  std::mt19937 random(13);
  const int kSignals[] = {SIGKILL, SIGINT, SIGTERM};
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::filesystem::remove_all(dir.File("state"));
    UpdaterRun first = RunUpdaterProgram({machine, {"B"}, "", "", ""});
    ASSERT_EQ(first.process.exitStatus, 0) << first.process.err;
    const std::vector<uint8_t> oldFlash = ReadBytes(dir.File("state/flash.bin"));

    const int input = InputPipe("y\n");
    const pid_t run = StartUpdater(machine, "A", input, dir.File("err.txt"));
    ::close(input);
    // An update takes about 20 ms here: the kill lands anywhere from before
    // the first write to after the last.
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 12000)(random));
    ::kill(run, kSignals[trial % 3]);
    WaitFor(run);

    const UpdaterRun next = RunUpdaterProgram({machine, {"B"}, "", "", ""});
    EXPECT_EQ(next.process.exitStatus, 0) << next.process.err;
    EXPECT_EQ(next.process.err, "");
    const std::vector<uint8_t> flash = ReadBytes(dir.File("state/flash.bin"));
    ASSERT_EQ(flash.size(), newFlash.size());
    for (size_t chunk = 0; chunk < 8; ++chunk) {
      const auto at = [&](const std::vector<uint8_t>& bytes) {
        return std::vector<uint8_t>(bytes.begin() + chunk * 4096, bytes.begin() + (chunk + 1) * 4096);
      };
      EXPECT_TRUE(at(flash) == at(oldFlash) || at(flash) == at(newFlash)) << "chunk " << chunk;
    }
    EXPECT_EQ(ReadBytes(dir.File("state/cis.bin")).size(), 256u);
  }
}

// One run waits at its question; a second run on the same state stops at
// once with one line and exit status 2; the first then updates, and its
// update is what the state holds.
TEST(SavedState, ASecondRunOnTheSameStateStopsAtOnce) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", kStateMachine);
  int answer = -1;
  const int input = InputPipe("", &answer);
  const pid_t waiting = StartUpdater(machine, "A", input, dir.File("err-first.txt"));
  ::close(input);
  // The first run has its state locked once the files exist.
  for (int i = 0; i < 500 && !FileExists(dir.File("state/registers.json")); ++i) ::usleep(10000);

  const UpdaterRun second = RunUpdaterProgram({machine, {"A"}, "y\n", "", ""});
  EXPECT_EQ(second.process.exitStatus, 2);
  EXPECT_EQ(second.process.out, "");
  EXPECT_EQ(second.process.err, "tk930s-updater-emulated: machine file '" + machine +
                                    "', at /products/0/state/flash: state file \"" + dir.Path() +
                                    "/state/flash.bin\" is in use by another run; try again when it has ended\n");

  ASSERT_EQ(::write(answer, "y\n", 2), 2);
  ::close(answer);
  EXPECT_EQ(WaitFor(waiting), 0) << ReadText(dir.File("err-first.txt"));
  EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")), BuiltInFlashImage());
}

// Three runs started together, many times: each one updates or stops with
// the in-use line; the state always ends with the whole new firmware.
TEST(SavedState, RunsStartedTogetherNeverMixAnUpdate) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", kStateMachine);
  for (int trial = 0; trial < 15; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::filesystem::remove_all(dir.File("state"));
    pid_t runs[3];
    for (int i = 0; i < 3; ++i) {
      const int input = InputPipe("y\n");
      runs[i] = StartUpdater(machine, "A", input, dir.File("err" + std::to_string(i) + ".txt"));
      ::close(input);
    }
    int succeeded = 0;
    for (int i = 0; i < 3; ++i) {
      const int status = WaitFor(runs[i]);
      const std::string err = ReadText(dir.File("err" + std::to_string(i) + ".txt"));
      if (status == 0) {
        ++succeeded;
      } else {
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find("is in use by another run"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      }
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")), BuiltInFlashImage());
  }
}

// A full disk (here: a file size limit below the flash file's size) makes
// the first flash save fail: the run stops with one line and exit status 2
// instead of reporting an update it did not keep, the saved state stays the
// old one, and once there is room again the next runs load and update it.
TEST(SavedState, ASaveThatFailsStopsTheRun) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", kStateMachine);
  ASSERT_EQ(RunUpdaterProgram({machine, {"B"}, "", "", ""}).process.exitStatus, 0);
  const std::vector<uint8_t> oldFlash = ReadBytes(dir.File("state/flash.bin"));

  ProcessOptions options;
  // 24 blocks are 12 or 24 KiB, depending on the shell; the flash file has 32.
  options.args = {"-c", "trap '' XFSZ; ulimit -f 24; exec \"$0\" A", TK930S_UPDATER_PATH};
  options.env["TK930S_EMULATED_MACHINE"] = machine;
  options.env["TK930S_EMULATED_LOG"] = std::nullopt;
  options.input = "y\n";
  const ProcessResult limited = RunProcess("/bin/sh", options);
  EXPECT_EQ(limited.exitStatus, 2);
  EXPECT_EQ(limited.out.find("Success"), std::string::npos) << limited.out;
  const std::string lastLine = limited.err.substr(limited.err.rfind("tk930s-updater-emulated: "));
  EXPECT_EQ(lastLine, "tk930s-updater-emulated: cannot write state file \"" + dir.Path() +
                          "/state/flash.bin\": File too large; the product's state is lost, the run stops\n");
  EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")), oldFlash);

  UpdaterRun run = RunUpdaterProgram({machine, {"B"}, "", "", ""});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  EXPECT_EQ(run.process.out, kReportStart + CurrentVersionBlock("3.20.12.5"));
  run = RunUpdaterProgram({machine, {"A"}, "y\n", "", ""});
  EXPECT_EQ(run.process.out, kBanner + TypicalUpdateOutput());
  EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")), BuiltInFlashImage());
}

}  // namespace
}  // namespace tk930s_test
