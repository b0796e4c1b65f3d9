// A run log that would land on a file the run reads or keeps its state in
// (the machine file, its flash and CIS files, a state file, whatever path
// leads there) is refused by both programs with one line and exit status 2,
// and nothing in the directory changes: no file written, created or locked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

enum class Program { Emulated, UsbDevice };

const char* NameOf(Program program) {
  return program == Program::Emulated ? "tk930s-updater-emulated" : "tk930s-usb-device";
}

void PrintTo(Program program, std::ostream* out) { *out << NameOf(program); }

// Every name below a directory with its content ("<dir>" for a directory,
// "<link> target" for a symbolic link).
void Snapshot(const std::string& root, const std::string& below, std::map<std::string, std::string>* out) {
  DIR* dir = ::opendir((root + below).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string relative = below + "/" + name;
    struct stat info {};
    if (::lstat((root + relative).c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = ::readlink((root + relative).c_str(), target, sizeof target);
      (*out)[relative] = "<link> " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      (*out)[relative] = "<dir>";
      Snapshot(root, relative, out);
    } else {
      const std::vector<uint8_t> bytes = ReadBytes(root + relative);
      (*out)[relative] = std::string(bytes.begin(), bytes.end());
    }
  }
  ::closedir(dir);
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  Snapshot(root, "", &out);
  return out;
}

constexpr char kMachine[] = R"({"products": [{"letter": "E",
  "flash": {"file": "in/flash.bin"}, "cis": {"file": "in/cis.bin"},
  "state": {"flash": "st/e-flash.bin", "cis": "st/e-cis.bin", "registers": "st/regs.json"}}]})";

// The directory of a run that has saved its state before.
void Prepare(const TempDir& dir, bool stateSaved) {
  dir.Write("m.json", std::string(kMachine));
  dir.Write("in/flash.bin", std::string(32768, '\x5A'));
  dir.Write("in/cis.bin", std::string(256, '\x11'));
  ASSERT_EQ(::mkdir(dir.File("st").c_str(), 0755), 0);
  if (stateSaved) {
    dir.Write("st/e-flash.bin", std::string(32768, '\x3C'));
    dir.Write("st/e-cis.bin", std::string(256, '\x22'));
    dir.Write("st/regs.json", std::string("{\"0x00F7\": 0, \"0x03CF\": 7}\n"));
  }
}

struct Clash {
  const char* name;
  const char* log;    // relative to the directory, as the log is named
  void (*plant)(const TempDir& dir);  // another way to the file, made first; may be null
  const char* what;   // what the message says the file is
  bool stateSaved = true;
};

void PrintTo(const Clash& row, std::ostream* out) { *out << row.name; }

void HardLink(const TempDir& dir, const char* from, const char* to) {
  ASSERT_EQ(::link(dir.File(from).c_str(), dir.File(to).c_str()), 0) << to;
}

const Clash kClashes[] = {
    {"MachineFile", "m.json", nullptr, "the machine file"},
    {"FlashInputFile", "in/../in/flash.bin", nullptr, "the file named at /products/0/flash/file"},
    {"CisInputFileThroughAHardLink", "cis-copy.bin", [](const TempDir& dir) { HardLink(dir, "in/cis.bin", "cis-copy.bin"); },
     "the file named at /products/0/cis/file"},
    {"FlashStateFile", "st/e-flash.bin", nullptr, "the state file named at /products/0/state/flash"},
    {"CisStateFileThroughAHardLink", "cis-state.bin",
     [](const TempDir& dir) { HardLink(dir, "st/e-cis.bin", "cis-state.bin"); },
     "the state file named at /products/0/state/cis"},
    {"RegistersStateFileThroughALinkedDirectory", "state-link/regs.json",
     [](const TempDir& dir) { ASSERT_EQ(::symlink(dir.File("st").c_str(), dir.File("state-link").c_str()), 0); },
     "the state file named at /products/0/state/registers"},
    // Not created yet: the log would be created where the state goes.
    {"FlashStateFileNotYetSaved", "st/./e-flash.bin", nullptr, "the state file named at /products/0/state/flash",
     false},
    {"RegistersStateFileInADirectoryNotYetMade", "st/new/../new/regs.json",
     [](const TempDir& dir) {
       dir.Write("m2.json", std::string(R"({"products": [{"letter": "E", "state": {"registers": "st/new/regs.json"}}]})"));
     },
     "the state file named at /products/0/state/registers", false},
};

class RunLogOverAnInput : public ::testing::TestWithParam<std::tuple<Clash, Program>> {};

TEST_P(RunLogOverAnInput, IsRefusedAndNothingChanges) {
  const auto& [row, program] = GetParam();
  TempDir dir;
  Prepare(dir, row.stateSaved);
  if (row.plant) row.plant(dir);
  // The last row has a machine file of its own.
  const std::string machine = dir.File(FileExists(dir.File("m2.json")) ? "m2.json" : "m.json");
  const std::string log = dir.Path() + "/" + row.log;
  const std::map<std::string, std::string> before = Snapshot(dir.Path());

  ProcessOptions options;
  options.timeoutSeconds = 20;
  options.env["TK930S_EMULATED_LOG"] = std::nullopt;
  options.env["TK930S_EMULATED_MACHINE"] = std::nullopt;
  std::string path = TK930S_UPDATER_PATH;
  if (program == Program::Emulated) {
    options.args = {"A"};
    options.input = "y\n";
    options.env["TK930S_EMULATED_MACHINE"] = machine;
    options.env["TK930S_EMULATED_LOG"] = log;
  } else {
    path = TK930S_USB_DEVICE_PATH;
    options.args = {"--socket", dir.File("device.sock"), "--machine", machine, "--log", log};
  }
  const ProcessResult run = RunProcess(path, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(NameOf(program)) + ": cannot write the log '" + log + "': it is " + row.what + "\n");
  EXPECT_TRUE(Snapshot(dir.Path()) == before) << "the directory changed";
}

INSTANTIATE_TEST_SUITE_P(
    RunLog, RunLogOverAnInput,
    ::testing::Combine(::testing::ValuesIn(kClashes), ::testing::Values(Program::Emulated, Program::UsbDevice)),
    [](const ::testing::TestParamInfo<std::tuple<Clash, Program>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Program::Emulated ? "_Emulated" : "_UsbDevice");
    });

// Beside the same files, a log of its own is written as before, and the
// state files the run created hold what the machine file describes.
TEST(RunLogOverAnInput, ALogOfItsOwnBesideThemIsWritten) {
  TempDir dir;
  Prepare(dir, false);
  const UpdaterRun run = RunUpdaterProgram({dir.File("m.json"), {"B"}, "", dir.File("st/log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  ASSERT_TRUE(run.hasLog);
  EXPECT_EQ(run.log["machineFile"].get<std::string>(), dir.File("m.json"));
  const std::vector<uint8_t> flash = ReadBytes(dir.File("st/e-flash.bin"));
  EXPECT_EQ(flash, std::vector<uint8_t>(32768, 0x5A));
  EXPECT_EQ(run.log["products"][0]["flash"].get<std::string>(), Hex(flash));
  EXPECT_EQ(ReadBytes(dir.File("in/flash.bin")), flash);
}

}  // namespace
}  // namespace tk930s_test
