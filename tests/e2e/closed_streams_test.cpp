// A program started with standard input, output or error closed opens each
// on /dev/null first: its state files and their locks never take one of
// those numbers, no console or dialog text reaches them, and the run ends as
// it does with the stream on /dev/null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_streams.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

constexpr char kMachine[] = R"({
  "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin",
                                          "registers": "state/registers.json"}}]
})";
const char* const kStateFiles[] = {"flash.bin", "cis.bin", "registers.json"};

struct Closed {
  std::string name;
  std::set<int> closed;
  // Where the run is stopped while its descriptors are looked at: 0, its
  // input held open until then; 1 or 2, that output full until then.
  int stopAt;
};

const Closed kClosedRows[] = {
    {"<&-", {0}, 1},
    {">&-", {1}, 2},
    {"2>&-", {2}, 1},
    {">&- 2>&-", {1, 2}, 0},
};

void PrintTo(const Closed& row, std::ostream* os) { *os << row.name; }

// The numbers of the descriptors the process has open, and where each leads.
std::vector<std::pair<int, std::string>> OpenDescriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> open;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const int fd = std::stoi(entry.path().filename().string());
    open.emplace_back(fd, DescriptorTarget(pid, fd));
  }
  return open;
}

struct Left {
  ChildEnd end;
  std::string out;  // of the streams that were read
  std::string err;
  std::vector<std::string> commands;
  std::vector<std::string> dialogs;
  std::vector<uint8_t> flash;
};

Left LeftBy(const TempDir& dir, const ChildEnd& end) {
  Left left;
  left.end = end;
  const std::vector<uint8_t> bytes = ReadBytes(dir.File("log.json"));
  const nlohmann::json log = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!log.is_discarded()) {
    left.commands = CommandLines(log);
    left.dialogs = DialogLines(log);
  }
  left.flash = ReadBytes(dir.File("state/flash.bin"));
  return left;
}

class ClosedStream : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedStream, IsOpenedOnDevNullBeforeTheStateIsOpened) {
  const Closed& row = GetParam();
  const bool answers = row.closed.count(0) == 0;

  // The same run with every stream open (no answer when input is closed).
  TempDir readDir;
  const UpdaterRun read = RunUpdaterProgram({.machineFile = readDir.Write("machine.json", kMachine),
                                             .args = {"A"},
                                             .input = answers ? "y\n" : "",
                                             .logPath = readDir.File("log.json"),
                                             .workingDirectory = "",
                                             .timeoutSeconds = 0});
  ASSERT_EQ(read.process.exitStatus, 0);
  const Left expected = LeftBy(readDir, ChildEnd{.ended = true, .exitStatus = 0, .signal = 0});

  TempDir dir;
  const std::string machine = dir.Write("machine.json", kMachine);
  int inputRead = -1;
  int inputWrite = -1;
  StoppingPipe stopper;
  int outputs[3] = {-1, -1, -1};  // reading ends of the outputs that are not closed
  ChildSetup setup{.program = TK930S_UPDATER_PATH,
                   .args = {"A"},
                   .env = {{"TK930S_EMULATED_MACHINE", machine}, {"TK930S_EMULATED_LOG", dir.File("log.json")}},
                   .streams = {kClosed, kClosed, kClosed}};
  int ends[2];
  if (answers) {
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    inputRead = ends[0];
    inputWrite = ends[1];
    if (row.stopAt != 0) {
      ASSERT_EQ(::write(inputWrite, "y\n", 2), 2);
      CloseIfOpen(inputWrite);
    }
    setup.streams[0] = inputRead;
  }
  for (int fd = 1; fd <= 2; ++fd) {
    if (row.closed.count(fd) != 0) continue;
    if (fd == row.stopAt) {
      // Room for the first write (the banner, the first dialog's text): the
      // run stops at its second.
      const std::string& text = fd == 1 ? read.process.out : read.process.err;
      const size_t first = fd == 1 ? std::string("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n").size()
                                   : text.find("[OK]\n");
      ASSERT_LT(first, text.size());
      ASSERT_TRUE(MakeStoppingPipe(first, &stopper));
      outputs[fd] = stopper.readEnd;
      setup.streams[fd] = stopper.writeEnd;
    } else {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      outputs[fd] = ends[0];
      setup.streams[fd] = ends[1];
    }
  }
  const pid_t child = StartChild(setup);
  ASSERT_GT(child, 0);
  // The child has its own copies.
  for (int& fd : setup.streams) CloseIfOpen(fd);
  stopper.writeEnd = -1;

  // Stopped at its second write on that output, or at the question.
  std::string texts[3];
  if (row.stopAt != 0) {
    const std::optional<std::string> taken = TakeWhenFull(stopper, child);
    ASSERT_TRUE(taken.has_value()) << "the run did not stop at its second write";
    texts[row.stopAt] = *taken;
  } else {
    // The last state file is created once every lock is taken; the run then
    // waits at its question.
    for (int i = 0; i < 2000 && !FileExists(dir.File("state/registers.json")); ++i) ::usleep(5000);
  }
  const std::vector<std::pair<int, std::string>> open = OpenDescriptors(child);
  int lockFd = -1;
  for (const auto& [fd, target] : open) {
    if (fd <= 2) {
      EXPECT_EQ(target.rfind(dir.Path(), 0), std::string::npos) << "descriptor " << fd << " is " << target;
    }
    if (target == dir.File("state/flash.bin.lock")) lockFd = fd;
  }
  EXPECT_GE(lockFd, 3) << "the flash state's lock";
  for (int fd : row.closed) {
    EXPECT_EQ(DescriptorTarget(child, fd), "/dev/null") << "descriptor " << fd;
  }

  if (inputWrite >= 0) {
    EXPECT_EQ(::write(inputWrite, "y\n", 2), 2);
    CloseIfOpen(inputWrite);
  }
  for (int fd = 1; fd <= 2; ++fd) {
    if (outputs[fd] < 0) continue;
    texts[fd] += ReadToEnd(outputs[fd]);
    CloseIfOpen(outputs[fd]);
  }
  const Left left = LeftBy(dir, WaitForChild(child));

  ASSERT_TRUE(left.end.ended);
  EXPECT_EQ(left.end.signal, 0);
  EXPECT_EQ(left.end.exitStatus, 0);
  if (row.closed.count(1) == 0) {
    EXPECT_EQ(texts[1], read.process.out);
  }
  if (row.closed.count(2) == 0) {
    EXPECT_EQ(texts[2], read.process.err);
  }
  EXPECT_EQ(left.commands, expected.commands);
  EXPECT_EQ(left.dialogs, expected.dialogs);
  EXPECT_TRUE(left.flash == expected.flash) << "the saved flash differs";
  EXPECT_EQ(left.flash == BuiltInFlashImage(), answers);
  // Nothing was written into a lock file or over a state file.
  for (const char* name : kStateFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::filesystem::file_size(dir.File(std::string("state/") + name + ".lock")), 0u);
  }
  const std::vector<uint8_t> registers = ReadBytes(dir.File("state/registers.json"));
  EXPECT_EQ(nlohmann::json::parse(registers.begin(), registers.end(), nullptr, false),
            nlohmann::json::parse(R"({"0x00F7": 0, "0x03CF": 2})"));
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStream, ::testing::ValuesIn(kClosedRows),
                         [](const ::testing::TestParamInfo<Closed>& info) {
                           std::string name;
                           for (int fd : info.param.closed) name += std::string(name.empty() ? "" : "And") +
                                                                    (fd == 0 ? "Input" : fd == 1 ? "Output" : "Error");
                           return name;
                         });

}  // namespace
}  // namespace tk930s_test
