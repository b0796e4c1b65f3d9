// The bounds of a machine file in both programs that read one: nesting
// deeper than the stated bound is refused with one line and exit status 2,
// and the memory a file of the largest size takes stays within a bound
// (the program runs with its address space limited by setrlimit).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "emulator/machine_file.h"
#include "emulator/state_files.h"
#include "tests/support/e2e_support.h"

extern char** environ;

namespace tk930s_test {
namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kLargest = emu::kMaxMachineFileSize;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves terabytes of address space: no limit can be set.
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

// The two programs, and how each is given its machine file.
enum class Program { Emulated, UsbDevice };

std::string PathOf(Program program) {
  return program == Program::Emulated ? TK930S_UPDATER_PATH : TK930S_USB_DEVICE_PATH;
}

const char* NameOf(Program program) {
  return program == Program::Emulated ? "tk930s-updater-emulated" : "tk930s-usb-device";
}

struct LimitedRun {
  bool started = false;
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the program on the machine file with its address space limited to
// limitBytes (0: no limit), standard input empty. The USB device program
// gets a socket in dir, which it must never create for a refused file. An
// alarm and a CPU limit end a program that would not stop.
LimitedRun RunLimited(Program program, const TempDir& dir, const std::string& machine, size_t limitBytes) {
  std::vector<std::string> args = {PathOf(program)};
  if (program == Program::UsbDevice) {
    args.insert(args.end(), {"--socket", dir.File("device.sock"), "--machine", machine});
  } else {
    args.push_back("B");
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("TK930S_EMULATED_", 0) != 0) env.push_back(text);
  }
  if (program == Program::Emulated) env.push_back("TK930S_EMULATED_MACHINE=" + machine);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string outPath = dir.File("run.out");
  const std::string errPath = dir.File("run.err");

  LimitedRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (limitBytes != 0) {
      const rlimit space{limitBytes, limitBytes};
      if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(126);
    }
    const rlimit cpu{20, 20};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::alarm(60);  // kept across execve
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  run.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  return run;
}

// The least address space, to a mebibyte, in which the program reports a
// small faulty machine file as it should: what any run needs before the file
// is read. Found once per program by bisection.
size_t BaselineBytes(Program program) {
  static std::map<Program, size_t> found;
  if (auto known = found.find(program); known != found.end()) return known->second;
  TempDir dir;
  const std::string machine = dir.Write("small.json", std::string(R"({"a": 1})"));
  const std::string expected = std::string(NameOf(program)) + ": machine file '" + machine +
                               "', at /a: unknown key \"a\"";
  size_t fails = 0;  // MiB
  size_t works = 1024;
  EXPECT_EQ(RunLimited(program, dir, machine, works * kMiB).err.rfind(expected, 0), 0u)
      << "the small file is not reported even with 1 GiB";
  while (works - fails > 1) {
    const size_t middle = (fails + works) / 2;
    const LimitedRun run = RunLimited(program, dir, machine, middle * kMiB);
    (run.exitStatus == 2 && run.err.rfind(expected, 0) == 0 ? works : fails) = middle;
  }
  return found[program] = works * kMiB;
}

// A hostile file of the largest size: its text and the end of the one line
// that reports it (after "PROGRAM: machine file 'PATH'").
struct HostileFile {
  std::string text;
  std::string tail;
};

HostileFile Repeated(const std::string& head, const std::string& unit, const std::string& end,
                     const std::string& tail) {
  HostileFile file;
  file.text = head;
  while (file.text.size() + unit.size() + end.size() <= kLargest) file.text += unit;
  if (!unit.empty() && unit.back() == ',' && file.text.back() == ',') file.text.pop_back();
  file.text += end;
  file.tail = tail;
  return file;
}

const std::string kTooDeep = ": arrays and objects nested deeper than 64 levels";
const std::string kUnknownA =
    ", at /a: unknown key \"a\" (known here: os, windowsVersion, systemDirectory, applicationDirectory, "
    "currentDirectory, uiLanguage, drives, products, opticalDrives, mountedDevices, deviceTree, aspi, apiFaults)";

struct Bound {
  const char* name;
  HostileFile (*make)();
  // The memory allowed over the baseline: a fixed amount for files refused
  // at their nesting, bytes per byte of the file for those that are parsed.
  size_t fixedMiB;
  size_t perByte;
};

const Bound kBounds[] = {
    {"FourMiBOfOpeningBrackets",
     [] { return HostileFile{std::string(kLargest, '['), ", line 1, column 65" + kTooDeep}; }, 64, 0},
    {"FourMiBOfNestedObjects",
     [] { return Repeated("", R"({"a":)", "", ", line 1, column 321" + kTooDeep); }, 64, 0},
    // Level 1 on line 1, level n on line n.
    {"OneLevelALine", [] { return Repeated("{\"a\":\n", "[\n", "", ", line 65, column 1" + kTooDeep); }, 64, 0},
    // Sixty-four levels of objects under keys of 64 KiB, a duplicate key at
    // the deepest: the duplicate-key scan holds every level's key at once.
    {"LongKeysAtTheBoundEndingInADuplicate",
     [] {
       HostileFile file;
       const size_t keyLength = (kLargest - 256) / 63 - 6;
       std::string place;
       file.text = "{";
       for (char level = 0; level < 63; ++level) {
         const std::string key = std::string(1, static_cast<char>('a' + level % 26)) + std::string(keyLength, 'k');
         file.text += "\"" + key + "\":{";
         place += "/" + key;
       }
       const size_t first = file.text.size() + 1;
       file.text += "\"d\":0,";
       const size_t second = file.text.size() + 1;
       file.text += "\"d\":1" + std::string(64, '}');
       file.tail = ", line 1, column " + std::to_string(second) + ": duplicate key at " + place +
                   "/d (first at line 1, column " + std::to_string(first) + ")";
       return file;
     },
     64, 0},
    // Within the bound, wide: each parsed into a tree of values.
    {"EmptyObjects", [] { return Repeated(R"({"a": [)", "{},", "]}", kUnknownA); }, 0, 64},
    {"EmptyArrays", [] { return Repeated(R"({"a": [)", "[],", "]}", kUnknownA); }, 0, 64},
    {"EmptyStrings", [] { return Repeated(R"({"a": [)", R"("",)", "]}", kUnknownA); }, 0, 64},
    {"SmallIntegers", [] { return Repeated(R"({"a": [)", "0,", "]}", kUnknownA); }, 0, 64},
    {"ManyKeys",
     [] {
       HostileFile file;
       file.text = R"({"a": {)";
       for (size_t i = 0; file.text.size() + 16 < kLargest; ++i) file.text += "\"" + std::to_string(i) + "\":0,";
       file.text.back() = '}';
       file.text += "}";
       file.tail = kUnknownA;
       return file;
     },
     0, 64},
    {"TheBoundItselfThenWide",
     [] { return Repeated(R"({"a":)" + std::string(62, '['), "[],", std::string(62, ']') + "}",
                          kUnknownA); },
     0, 64},
};

void PrintTo(const Bound& bound, std::ostream* out) { *out << bound.name; }
void PrintTo(Program program, std::ostream* out) { *out << NameOf(program); }

class MachineFileBounds : public ::testing::TestWithParam<std::tuple<Bound, Program>> {};

TEST_P(MachineFileBounds, RefusedWithOneLineWithinTheMemoryBound) {
  const auto& [bound, program] = GetParam();
  TempDir dir;
  const HostileFile file = bound.make();
  ASSERT_LE(file.text.size(), kLargest);
  ASSERT_GT(file.text.size(), kLargest - 1024);
  const std::string machine = dir.Write("m.json", file.text);
  size_t limit = 0;
  if (kCanLimitAddressSpace) {
    limit = BaselineBytes(program) + (bound.fixedMiB != 0 ? bound.fixedMiB * kMiB : bound.perByte * kLargest);
  }
  const LimitedRun run = RunLimited(program, dir, machine, limit);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  const std::string expected = std::string(NameOf(program)) + ": machine file '" + machine + "'" + file.tail + "\n";
  EXPECT_TRUE(run.err == expected) << "got " << run.err.substr(0, 400) << "\nwanted " << expected.substr(0, 400);
  EXPECT_FALSE(FileExists(dir.File("device.sock")));
}

INSTANTIATE_TEST_SUITE_P(
    MachineFile, MachineFileBounds,
    ::testing::Combine(::testing::ValuesIn(kBounds), ::testing::Values(Program::Emulated, Program::UsbDevice)),
    [](const ::testing::TestParamInfo<std::tuple<Bound, Program>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Program::Emulated ? "_Emulated" : "_UsbDevice");
    });

}  // namespace
}  // namespace tk930s_test
