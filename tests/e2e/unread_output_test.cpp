// Output that nobody reads does not stop the procedure: standard output or
// standard error closed before, during or after the chunk writes leaves the
// same commands, dialogs, saved flash, CIS block and registers, and the same
// exit status, as a run whose output is read. A state file that cannot be
// written (the file size limit, a full disk) ends the run with one line and
// exit status 2 and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/child_streams.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

constexpr char kMachine[] = R"({
  "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin",
                                          "registers": "state/registers.json"}}]
})";

// What a run left: its exit status, the run log's commands and dialogs, and
// the saved state.
struct RunResult {
  int exitStatus = -1;
  int signal = 0;
  std::vector<std::string> commands;
  std::vector<std::string> dialogs;
  std::vector<uint8_t> flash;
  std::vector<uint8_t> cis;
  nlohmann::json registers;
  std::vector<std::string> stateFiles;  // the names in the state directory
};

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ReadLeftState(const TempDir& dir, RunResult* result) {
  const std::vector<uint8_t> log = ReadBytes(dir.File("log.json"));
  const nlohmann::json json = nlohmann::json::parse(log.begin(), log.end(), nullptr, false);
  if (!json.is_discarded()) {
    result->commands = CommandLines(json);
    result->dialogs = DialogLines(json);
  }
  result->flash = ReadBytes(dir.File("state/flash.bin"));
  result->cis = ReadBytes(dir.File("state/cis.bin"));
  const std::vector<uint8_t> registers = ReadBytes(dir.File("state/registers.json"));
  result->registers = nlohmann::json::parse(registers.begin(), registers.end(), nullptr, false);
  result->stateFiles = Names(dir.File("state"));
}

std::vector<std::string> ModeArgs(const TempDir& dir, char mode) {
  if (mode == 'A') return {"A"};
  const std::vector<uint8_t> image = BuiltInFlashImage();
  return {"C", dir.Write("image.bin", std::vector<uint8_t>(image.begin(), image.begin() + 28000))};
}

// The run with both streams read to the end.
struct ReadRun {
  RunResult result;
  std::string out;
  std::string err;
};

ReadRun RunRead(char mode) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", kMachine);
  ReadRun run;
  const UpdaterRun process = RunUpdaterProgram(
      {.machineFile = machine, .args = ModeArgs(dir, mode), .input = "y\n", .logPath = dir.File("log.json"),
       .workingDirectory = "", .timeoutSeconds = 0});
  run.result.exitStatus = process.process.exitStatus;
  run.result.signal = process.process.signal;
  run.out = process.process.out;
  run.err = process.process.err;
  ReadLeftState(dir, &run.result);
  return run;
}

struct Closing {
  std::string name;
  char mode;
  int stream;          // 1 or 2: the stream whose reader leaves
  std::string upTo;    // the reader leaves once this text (its first
                       // occurrence, "" for none) has arrived
};

const Closing kClosings[] = {
    {"standard output, before anything is written", 'A', 1, ""},
    {"standard output, after the first chunk write", 'A', 1, "Firmware Writing...\nP:57\r"},
    {"standard output, after four chunk writes", 'A', 1, "P:75\r"},
    {"standard output, in the read-back", 'A', 1, "Firmware Reading...\nP:57\r"},
    {"standard output, after the pass, before the CIS restore line", 'A', 1, "Success Firmware update!!\n"},
    {"mode C: standard output, before the writes", 'C', 1, "FW update execute.\n"},
    {"mode C: standard output, after the writes", 'C', 1, "Firmware Writing...\n"},
    {"standard error, before the question", 'A', 2, "[OK]\n"},
    {"standard error, at the completion notice", 'A', 2, "ファームウェアの更新が完了しました。\n"},
};

TEST(UnreadOutput, TheUpdateEndsAsIfTheOutputWereRead) {
  const ReadRun readA = RunRead('A');
  const ReadRun readC = RunRead('C');
  // The run read to the end, as the rows expect it.
  ASSERT_EQ(readA.result.exitStatus, 0);
  ASSERT_EQ(readA.out, kBanner + TypicalUpdateOutput());
  ASSERT_TRUE(readA.result.flash == BuiltInFlashImage());
  ASSERT_EQ(readA.result.registers, nlohmann::json::parse(R"({"0x00F7": 0, "0x03CF": 2})"));
  ASSERT_EQ(readA.result.dialogs.back(), "reconnect 0x30 1");

  for (const Closing& row : kClosings) {
    SCOPED_TRACE(row.name);
    const ReadRun& read = row.mode == 'A' ? readA : readC;
    const std::string& text = row.stream == 1 ? read.out : read.err;
    const size_t at = row.upTo.empty() ? 0 : text.find(row.upTo);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string before = text.substr(0, row.upTo.empty() ? 0 : at + row.upTo.size());
    ASSERT_LT(before.size(), text.size()) << "nothing would be written after the reader leaves";

    TempDir dir;
    const std::string machine = dir.Write("machine.json", kMachine);
    StoppingPipe output;
    ASSERT_TRUE(MakeStoppingPipe(before.size(), &output));
    int input = InputFrom("y\n");
    int null = OpenNull(true);
    ChildSetup setup{.program = TK930S_UPDATER_PATH,
                     .args = ModeArgs(dir, row.mode),
                     .env = {{"TK930S_EMULATED_MACHINE", machine}, {"TK930S_EMULATED_LOG", dir.File("log.json")}},
                     .streams = {input, row.stream == 1 ? output.writeEnd : null,
                                 row.stream == 2 ? output.writeEnd : null}};
    const pid_t child = StartChild(setup);
    ASSERT_GT(child, 0);
    CloseIfOpen(input);
    CloseIfOpen(null);
    CloseIfOpen(output.writeEnd);
    // The updater waits to write what follows; then its reader leaves.
    const std::optional<std::string> arrived = TakeWhenFull(output, child);
    CloseIfOpen(output.readEnd);
    const ChildEnd end = WaitForChild(child);
    ASSERT_TRUE(arrived.has_value()) << "the output did not stop where expected";
    EXPECT_EQ(*arrived, before.substr(0, before.empty() ? 0 : before.size() - 1));

    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.signal, 0) << "ended by signal " << end.signal;
    EXPECT_EQ(end.exitStatus, read.result.exitStatus);
    RunResult left;
    ReadLeftState(dir, &left);
    EXPECT_EQ(left.commands, read.result.commands);
    EXPECT_EQ(left.dialogs, read.result.dialogs);
    EXPECT_TRUE(left.flash == read.result.flash) << "the saved flash differs";
    EXPECT_TRUE(left.cis == read.result.cis) << "the saved CIS block differs";
    EXPECT_EQ(left.registers, read.result.registers);
    EXPECT_EQ(left.stateFiles, read.result.stateFiles);
  }
}

// A state file that cannot be written ends the run with one line and exit
// status 2, whatever the cause; the saved flash stays the old one and no
// temporary file is left. The file size limit comes with SIGXFSZ at its
// default action, as a shell leaves it. The full disk is a tmpfs of 48 KiB
// over the state directory, in a mount namespace of the run's own.
struct Unwritable {
  std::string name;
  std::string setup;   // shell commands before the update
  std::string reason;  // strerror's text
  bool needsMount;
};

const Unwritable kUnwritables[] = {
    {"the file size limit", "trap - XFSZ; ulimit -f 24", "File too large", false},
    {"a full disk", "", "No space left on device", true},
};

// unshare for a mount namespace in which a tmpfs can be mounted over the
// directory, if this system lets the test make one (its mounts are private:
// nothing is seen outside it).
std::string MountNamespace(const std::string& directory) {
  for (const char* command : {"unshare -m", "unshare -Urm"}) {
    ProcessOptions probe;
    probe.args = {"-c", std::string(command) + " sh -c 'mount -t tmpfs none \"$0\"' \"$0\"", directory};
    if (RunProcess("/bin/sh", probe).exitStatus == 0) return command;
  }
  return "";
}

void PrintTo(const Unwritable& row, std::ostream* os) { *os << row.name; }

class UnwritableState : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableState, TheRunEndsWithOneLineAndStatusTwo) {
  const Unwritable& row = GetParam();
  {
    TempDir dir;
    const std::string machine = dir.Write("machine.json", kMachine);
    std::string shell = "sh";
    std::string mount;
    if (row.needsMount) {
      shell = MountNamespace(dir.Path());
      if (shell.empty()) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
      shell += " sh";
      // The report then fills 40 of its 48 KiB: the update's first flash
      // save finds no room.
      mount = "mount -t tmpfs -o size=48k tk930s-test state\n";
    }
    dir.Write("run.sh", "set -e; program=$1; cd \"$2\"; mkdir -p state\n" + mount +
                            "\"$program\" B </dev/null >/dev/null\n"
                            "cp state/flash.bin flash-before.bin\n"
                            "set +e\n"
                            "(" + row.setup + "\n"
                            "echo y | \"$program\" A >out.txt 2>err.txt; echo $? >status.txt)\n"
                            "ls -A state >names.txt\n"
                            "cp state/flash.bin flash-after.bin\n");
    ProcessOptions options;
    options.args = {"-c", shell + " \"$0\" \"$1\" \"$2\"", dir.File("run.sh"), TK930S_UPDATER_PATH, dir.Path()};
    options.env["TK930S_EMULATED_MACHINE"] = machine;
    options.env["TK930S_EMULATED_LOG"] = std::nullopt;
    const ProcessResult script = RunProcess("/bin/sh", options);
    ASSERT_EQ(script.exitStatus, 0) << script.err;

    const auto text = [&](const char* name) {
      const std::vector<uint8_t> bytes = ReadBytes(dir.File(name));
      return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("status.txt"), "2\n");
    const std::string err = text("err.txt");
    const size_t line = err.rfind("tk930s-updater-emulated: ");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_EQ(err.substr(line), "tk930s-updater-emulated: cannot write state file \"" + dir.Path() +
                                    "/state/flash.bin\": " + row.reason +
                                    "; the product's state is lost, the run stops\n");
    EXPECT_EQ(text("out.txt").find("Success"), std::string::npos) << text("out.txt");
    EXPECT_EQ(text("names.txt"),
              "cis.bin\ncis.bin.lock\nflash.bin\nflash.bin.lock\nregisters.json\nregisters.json.lock\n");
    EXPECT_TRUE(ReadBytes(dir.File("flash-after.bin")) == ReadBytes(dir.File("flash-before.bin")))
        << "the saved flash changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, UnwritableState, ::testing::ValuesIn(kUnwritables),
                         [](const ::testing::TestParamInfo<Unwritable>& info) {
                           return info.param.needsMount ? "FullDisk" : "FileSizeLimit";
                         });

}  // namespace
}  // namespace tk930s_test
