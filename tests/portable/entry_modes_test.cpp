// The entry point: the run mode from the first character of the first
// argument, the image path from the second argument in mode C only, the
// banner in mode A, exit status 0. The scan that follows depends on the
// machine, so only the banner at the start of the output is checked here.
#include <string>
#include <vector>

#include "app/Entry.h"
#include "app/UpdateMode.h"
#include "test_platform.h"
#include "tests/support/stdout_capture.h"

namespace {

using portable::PlatformTest;

const char kBanner[] = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";
const char kDefaultPath[] = "TK930S.bin";

struct ModeCase {
  std::vector<std::string> args;  // after the program name
  bool banner;
  const char* path;  // FirmwareFilePath afterwards
};

const ModeCase kModeCases[] = {
    {{}, true, kDefaultPath},
    {{"A"}, true, kDefaultPath},
    {{"A", "C:\\images\\other.bin"}, true, kDefaultPath},
    {{"B"}, false, kDefaultPath},
    {{"B", "C:\\images\\other.bin"}, false, kDefaultPath},
    {{"C"}, false, kDefaultPath},
    {{"C", "C:\\my images\\TK930S new.bin"}, false, "C:\\my images\\TK930S new.bin"},
    {{"C", ""}, false, ""},
    {{"Cxyz", "image.bin", "ignored"}, false, "image.bin"},
    {{"c", "image.bin"}, false, kDefaultPath},
    {{"a"}, false, kDefaultPath},
    {{""}, false, kDefaultPath},
};

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "tk930s-updater";
  for (const std::string& arg : args) text += " \"" + arg + "\"";
  return text;
}

class EntryModes : public PlatformTest {
 protected:
  void SetUp() override { FirmwareFilePath = kDefaultPath; }
  void TearDown() override {
    FirmwareFilePath = kDefaultPath;
    PlatformTest::TearDown();
  }

  // Runs UpdaterMain on the arguments; its output goes to *out.
  static int Run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> storage = {"tk930s-updater.exe"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    tk930s_test::StdoutCapture capture;
    const int status = UpdaterMain(static_cast<int>(storage.size()), argv.data());
    *out = capture.Text();
    return status;
  }
};

TEST_F(EntryModes, ModeLetterSelectsBannerAndImagePath) {
  if (!portable::Unattended()) GTEST_SKIP() << "would scan this machine's drives";
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(Describe(c.args));
    FirmwareFilePath = kDefaultPath;
    std::string out;
    EXPECT_EQ(Run(c.args, &out), 0);
    if (c.banner) {
      EXPECT_EQ(out.compare(0, sizeof kBanner - 1, kBanner), 0) << out;
    } else {
      EXPECT_EQ(out.find("Firmware Update Utility"), std::string::npos) << out;
    }
    EXPECT_EQ(FirmwareFilePath, c.path);
  }
}

// The banner appears once, at the very start, before anything the scan prints.
TEST_F(EntryModes, BannerIsPrintedOnceFirst) {
  if (!portable::Unattended()) GTEST_SKIP() << "would scan this machine's drives";
  std::string out;
  ASSERT_EQ(Run({"A"}, &out), 0);
  ASSERT_EQ(out.compare(0, sizeof kBanner - 1, kBanner), 0) << out;
  EXPECT_EQ(out.find("Firmware Update Utility", sizeof kBanner - 1), std::string::npos) << out;
}

}  // namespace
