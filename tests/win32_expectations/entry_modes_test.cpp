// The entry point: the run mode from the first character of the first
// argument, the image path from the second argument in mode C only, the
// banner in mode A, exit status 0. The scan that follows depends on the
// machine, so only the banner at the start of the output is checked here.
#include <optional>
#include <string>
#include <vector>

#include "app/windows/drive_letter_locator.h"
#include "app/program_main.h"
#include "test_platform.h"
#include "tests/support/stdout_capture.h"

namespace {

using tk930s_test::PlatformTest;

const char kBanner[] = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";

struct ModeCase {
  std::vector<std::string> args;  // after the program name
  bool banner;
  const char* path;  // the image path of the request; null: none (or no request)
};

const ModeCase kModeCases[] = {
    {.args = {}, .banner = true, .path = nullptr},
    {.args = {"A"}, .banner = true, .path = nullptr},
    {.args = {"A", "C:\\images\\other.bin"}, .banner = true, .path = nullptr},
    {.args = {"B"}, .banner = false, .path = nullptr},
    {.args = {"B", "C:\\images\\other.bin"}, .banner = false, .path = nullptr},
    {.args = {"C"}, .banner = false, .path = nullptr},
    {.args = {"C", "C:\\my images\\TK930S new.bin"}, .banner = false,
     .path = "C:\\my images\\TK930S new.bin"},
    {.args = {"C", ""}, .banner = false, .path = ""},
    {.args = {"Cxyz", "image.bin", "ignored"}, .banner = false, .path = "image.bin"},
    {.args = {"c", "image.bin"}, .banner = false, .path = nullptr},
    {.args = {"a"}, .banner = false, .path = nullptr},
    {.args = {""}, .banner = false, .path = nullptr},
};

std::string Describe(const std::vector<std::string>& args) {
  std::string text = "tk930s-updater";
  for (const std::string& arg : args) text += " \"" + arg + "\"";
  return text;
}

class EntryModes : public PlatformTest {
 protected:
  // Runs ProgramMain on the arguments; its output goes to *out, and the
  // image path that the command line gives to *path.
  static int Run(const std::vector<std::string>& args, std::string* out,
                 std::optional<std::string>* path = nullptr) {
    std::vector<std::string> storage = {"tk930s-updater.exe"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    DriveLetterLocator locator;
    tk930s_test::StdoutCapture capture;
    if (path != nullptr) {
      const std::optional<RunRequest> request =
          ParseCommandLine(static_cast<int>(storage.size()), argv.data()).run;
      *path = request ? request->imagePath : std::nullopt;
    }
    const int status = ProgramMain(static_cast<int>(storage.size()), argv.data(), kWindowsProgram, locator);
    *out = capture.Text();
    return status;
  }
};

TEST_F(EntryModes, ModeLetterSelectsBannerAndImagePath) {
  if (!tk930s_test::Unattended()) GTEST_SKIP() << "would scan this machine's drives";
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(Describe(c.args));
    std::string out;
    std::optional<std::string> path;
    EXPECT_EQ(Run(c.args, &out, &path), 0);
    if (c.banner) {
      EXPECT_EQ(out.compare(0, sizeof kBanner - 1, kBanner), 0) << out;
    } else {
      EXPECT_EQ(out.find("Firmware Update Utility"), std::string::npos) << out;
    }
    EXPECT_EQ(path, c.path != nullptr ? std::optional<std::string>(c.path) : std::nullopt);
  }
}

// The banner appears once, at the very start, before anything the scan prints.
TEST_F(EntryModes, BannerIsPrintedOnceFirst) {
  if (!tk930s_test::Unattended()) GTEST_SKIP() << "would scan this machine's drives";
  std::string out;
  ASSERT_EQ(Run({"A"}, &out), 0);
  ASSERT_EQ(out.compare(0, sizeof kBanner - 1, kBanner), 0) << out;
  EXPECT_EQ(out.find("Firmware Update Utility", sizeof kBanner - 1), std::string::npos) << out;
}

}  // namespace
