// Replays the fuzz seeds and the inputs that fuzzing found through the same
// entries the libFuzzer programs run (fuzz/*.h). An entry ends the process
// when the code under test crashes or breaks one of its invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/machine_file.h"
#include "fuzz/hardware_id.h"
#include "fuzz/image_file.h"
#include "fuzz/inquiry_report.h"
#include "fuzz/machine_file.h"
#include "fuzz/mounted_devices.h"
#include "fuzz/usbip_stream.h"
#include "tests/support/e2e_support.h"

namespace {

struct Target {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"mounted_devices", fuzz::MountedDevices}, {"hardware_id", fuzz::HardwareId},
    {"image_file", fuzz::ImageFile},           {"inquiry_report", fuzz::InquiryReport},
    {"machine_file", fuzz::MachineFile},        {"usbip_stream", fuzz::UsbipStream},
};

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Replay(const Target& target, const std::string& name, const std::vector<uint8_t>& input) {
  fuzz::CurrentInputName() = name;
  target.entry(input.data(), input.size());
  fuzz::CurrentInputName().clear();
}

class ReplayFuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(ReplayFuzzInputs, SeedsAndSavedInputsKeepTheInvariants) {
  const Target& target = GetParam();
  const std::vector<std::string> seeds =
      FilesIn(std::string(TK930S_SOURCE_DIR) + "/fuzz/corpus/" + target.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
  std::vector<std::string> inputs = seeds;
  const std::vector<std::string> found =
      FilesIn(std::string(TK930S_SOURCE_DIR) + "/tests/fuzz_regressions/inputs/" + target.name);
  inputs.insert(inputs.end(), found.begin(), found.end());
  for (const std::string& path : inputs) Replay(target, path, Bytes(path));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReplayFuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

// Image files at and around the size limits (too large for the seed corpus):
// the entry checks the console line, the dialog and the zero padding of each.
TEST(ReplayImageFile, SizesAtTheLimits) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{27135}, size_t{27136}, size_t{32767},
                      size_t{32768}, size_t{65536}}) {
    std::vector<uint8_t> image(size, 0x55);
    if (size > 0x1006) {
      const uint8_t stamp[4] = {0x03, 0x20, 0x13, 0x03};
      std::copy(stamp, stamp + 4, image.begin() + 0x1003);
    }
    Replay(kTargets[2], "image of " + std::to_string(size) + " bytes", image);
  }
}

// Found by fuzzing: a number too large for a double ("2e888") made the JSON
// parser throw an exception that the loader did not catch, and the Linux
// program ended in std::terminate. It is a syntax error like any other.
const char kNumberOverflow[] = "tests/fuzz_regressions/inputs/machine_file/number-overflow.json";

TEST(MachineFileNumberOverflow, IsRejectedWithAMessage) {
  for (const char* text : {"2e888", "{\"products\": [{\"letter\": \"E\", \"cisWritesNotStored\": 1e400}]}"}) {
    SCOPED_TRACE(text);
    std::string error;
    emu::MachineFileInfo info;
    EXPECT_EQ(emu::ParseMachineText(text, "m.json", "/nonexistent", &info, &error), nullptr);
    EXPECT_EQ(error.rfind("machine file 'm.json': syntax error: ", 0), 0u) << error;
    EXPECT_NE(error.find("number overflow"), std::string::npos) << error;
  }
}

TEST(MachineFileNumberOverflow, TheProgramStopsWithItsMessage) {
  const std::string path = std::string(TK930S_SOURCE_DIR) + "/" + kNumberOverflow;
  const tk930s_test::UpdaterRun run = tk930s_test::RunUpdaterProgram({path, {"B"}, "", "", ""});
  EXPECT_EQ(run.process.signal, 0);
  EXPECT_EQ(run.process.exitStatus, 2);
  EXPECT_EQ(run.process.out, "");
  EXPECT_EQ(run.process.err.rfind("tk930s-updater-emulated: machine file '" + path + "': syntax error: ", 0), 0u)
      << run.process.err;
  EXPECT_NE(run.process.err.find("number overflow"), std::string::npos) << run.process.err;
}

// Found by fuzzing: a directory named as a flash or CIS file made the C++
// library throw while reading it, and the Linux program ended in
// std::terminate (saved input: state-file-is-a-directory.json). Found in
// review: a device or a pipe (such as /dev/zero) was read without end, since
// the size is judged after the whole file is read. Only regular files are
// read now. /dev/null stands for every device here: without the check it
// ends at once, as a file of 0 bytes, so a regression fails and never hangs.
TEST(MachineFileStateFiles, OnlyRegularFilesAreRead) {
  for (const char* path : {"/dev/null", "/"}) {
    for (const std::string& area : {std::string("\"flash\": {\"file\""), std::string("\"cis\": {\"file\""),
                                    std::string("\"state\": {\"flash\""), std::string("\"state\": {\"cis\"")}) {
      const std::string text =
          "{\"products\": [{\"letter\": \"E\", " + area + ": \"" + path + "\"}}]}";
      SCOPED_TRACE(text);
      std::string error;
      emu::MachineFileInfo info;
      EXPECT_EQ(emu::ParseMachineText(text, "m.json", "/nonexistent", &info, &error), nullptr);
      EXPECT_EQ(error.rfind("machine file 'm.json', at /products/0/", 0), 0u) << error;
      EXPECT_NE(error.find("\"" + std::string(path) + "\" is not a regular file"), std::string::npos)
          << error;
    }
  }
}

}  // namespace
