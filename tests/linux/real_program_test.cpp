// The Linux program for a real product, run as a user runs it on a machine
// without the product: what it prints, what it shows and in which language,
// its exit status, and that it leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/dialog_texts.h"
#include "devloc/linux/sysfs_product_finder.h"
#include "tests/support/language_cases.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace {

// The notice as the terminal shows it, in UTF-8, under a Japanese locale.
std::string NoProductNotice() {
  // Adjacent literals join into one string of three lines: the title in brackets, the text, and
  // the button. The tests compare it with standard error as a whole, so line breaks count too.
  return "[Tavik TK930S Firmware Updater]\n"
         "このプログラムで利用可能なドライブがありません。\n[OK]\n";
}

// Compared with the whole of standard output, so one extra or missing character, the final newline
// included, fails a case.
const char kNotFound[] = "Applicable products could not be found.\n";
const char kBanner[] = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";
// The answer to an unknown mode when no option or "--" comes first. It goes to standard output
// with status 2, unlike the BadLine texts below, which are expected on standard error.
const char kUsage[] =
    "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n";

// One run of the program and the result expected. The name becomes part of the test's name, so it
// must be unique in the table and hold only characters that GoogleTest accepts there.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  // True expects NoProductNotice() on standard error; false expects standard error to be empty.
  bool notice;
  int exitStatus;
};

// The banner is expected for mode A alone, given or implied by an empty command line; B and C go
// straight to the not-found line. Finding no product still ends with 0 here, where the --lang runs
// below end with 3. kBanner is wrapped in std::string because two character arrays cannot be
// joined with +.
const RunCase kRunCases[] = {
    {"ReportFindsNothing", {"B"}, kNotFound, true, 0},
    {"UpdateShowsTheBannerThenFindsNothing", {"A"}, std::string(kBanner) + kNotFound, true, 0},
    {"NoArgumentIsModeA", {}, std::string(kBanner) + kNotFound, true, 0},
    {"ImageFileIsNotReadWithoutAProduct", {"C", "missing.bin"}, kNotFound, true, 0},
    {"UnknownModeGivesTheUsage", {"X"}, kUsage, false, 2},
    {"OptionLikeSecondArgumentIsNotAnOption", {"X", "--help"}, kUsage, false, 2},
    {"ModeAfterTheEndOfOptions", {"--", "B"}, kNotFound, true, 0},
    {"ModeAAfterTheEndOfOptions", {"--"}, std::string(kBanner) + kNotFound, true, 0},
};

class RealProgramWithoutProduct : public ::testing::TestWithParam<RunCase> {};

TEST_P(RealProgramWithoutProduct, SaysSoAndTouchesNothing) {
  // This must come before the program is started: some cases run the update modes, which would
  // find a real product if one were attached. GTEST_SKIP also returns from the test body, so
  // nothing after it runs.
  if (FindProductInSysfs("/sys")) GTEST_SKIP() << "a product is attached to this machine";
  const RunCase& c = GetParam();
  tk930s_test::TempDir dir;
  tk930s_test::ProcessOptions options;
  options.args = c.args;
  // LC_ALL and LC_MESSAGES take precedence over LANG in the usual locale lookup. They are given no
  // value here, so that LANG decides and the notice is the Japanese one that NoProductNotice()
  // holds.
  options.env = {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
  // The new, empty directory serves two checks: "missing.bin" cannot exist there, and any file the
  // program creates in its working directory shows up in the is_empty check at the end.
  options.workingDirectory = dir.Path();
  options.timeoutSeconds = 10;
  const tk930s_test::ProcessResult run = tk930s_test::RunProcess(TK930S_LINUX_UPDATER_PATH, options);
  // Fatal, because the output and status of a program that never started say nothing.
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.notice ? NoProductNotice() : "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing written where it ran";
}

// The generator names each test after its case, for example
// Runs/RealProgramWithoutProduct.SaysSoAndTouchesNothing/ReportFindsNothing, so a failure points
// to its row.
INSTANTIATE_TEST_SUITE_P(Runs, RealProgramWithoutProduct, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RealProgramLanguage : public ::testing::TestWithParam<tk930s_test::LanguageCase> {};

// The no-product notice in the language that --lang or the locale chooses;
// the console line stays the same in every language.
TEST_P(RealProgramLanguage, ShowsTheNoticeInTheChosenLanguage) {
  if (FindProductInSysfs("/sys")) GTEST_SKIP() << "a product is attached to this machine";
  const tk930s_test::LanguageCase& c = GetParam();
  tk930s_test::TempDir dir;
  tk930s_test::ProcessOptions options;
  // Mode B, the report, keeps the expected console output down to kNotFound, without the banner of
  // mode A.
  options.args = tk930s_test::LanguageArguments(c, {"B"});
  options.env = tk930s_test::LanguageEnvironment(c);
  options.workingDirectory = dir.Path();
  options.timeoutSeconds = 10;
  const tk930s_test::ProcessResult run = tk930s_test::RunProcess(TK930S_LINUX_UPDATER_PATH, options);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  // --lang is an option: the status then tells the outcome (3, no product).
  EXPECT_EQ(run.exitStatus, c.option != nullptr ? 3 : 0);
  EXPECT_EQ(run.out, kNotFound);
  // The expected text comes from the table in app/DialogTexts.h, so this checks which language was
  // chosen, not the wording. The wording is checked by the literal texts in the tests above and
  // below.
  EXPECT_EQ(run.err, std::string("[Tavik TK930S Firmware Updater]\n") +
                         kTextNoUsableDrive.In(c.real).characters + "\n[OK]\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, RealProgramLanguage, ::testing::ValuesIn(tk930s_test::kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The English notice word for word, so that a wrong text cannot pass.
TEST(RealProgramLanguageText, EnglishNoticeIsOurs) {
  if (FindProductInSysfs("/sys")) GTEST_SKIP() << "a product is attached to this machine";
  tk930s_test::TempDir dir;
  tk930s_test::ProcessOptions options;
  // No locale is set for this run: --lang en has to give English whatever the environment says.
  options.args = {"--lang", "en", "B"};
  options.workingDirectory = dir.Path();
  options.timeoutSeconds = 10;
  const tk930s_test::ProcessResult run = tk930s_test::RunProcess(TK930S_LINUX_UPDATER_PATH, options);
  EXPECT_EQ(run.err,
            "[Tavik TK930S Firmware Updater]\nThere is no drive that this program can use.\n[OK]\n");
  EXPECT_EQ(run.out, kNotFound);
}

// Ends each BadLine text and also has to be the first line of the help, so a change to the
// program's usage line touches both checks.
const char kUsageWithOptions[] = "Usage: tk930s-updater [options] [A|B|C [image file]]\n";

// One command line that is answered without looking for a product. When help is true, out is not
// compared at all; err and exitStatus are checked in both cases.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool help;        // standard output is the help; else exactly out
  std::string out;
  std::string err;
  int exitStatus;
};

// Builds the whole of standard error for a refused command line: BadLine("unknown mode 'b'") gives
// "tk930s-updater: unknown mode 'b'", a newline, then the usage line.
std::string BadLine(const std::string& line) {
  return "tk930s-updater: " + line + "\n" + kUsageWithOptions;
}

const OptionCase kOptionCases[] = {
    {"Help", {"--help"}, true, "", "", 0},
    {"ShortHelp", {"-h"}, true, "", "", 0},
    {"ArgumentAfterHelp", {"-h", "B"}, false, "",
     BadLine("option '--help' takes no argument after it, not 'B'"), 2},
    {"ArgumentAfterVersion", {"--version", "extra"}, false, "",
     BadLine("option '--version' takes no argument after it, not 'extra'"), 2},
    {"EmptyDevice", {"--device", "", "B"}, false, "",
     BadLine("option '--device' takes a path, not ''"), 2},
    {"DeviceTwice", {"--device", "/dev/sg0", "--device=/dev/sg1", "B"}, false, "",
     BadLine("option '--device' is given twice"), 2},
    // A slash does not begin an option on Linux: the usage line of a
    // command line without options.
    {"SlashIsNoOption", {"/?"}, false,
     "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n",
     "", 2},
    {"Version",
     {"--version"},
     false,
     "tk930s-updater 1.0.0\nbuilt-in image: 3.20.13.3, 27319 bytes, the generated test image "
     "(not firmware: never write it to a real product)\n",
     "",
     0},
    {"UnknownOption", {"--bogus", "B"}, false, "", BadLine("unknown option '--bogus'"), 2},
    {"LoneDash", {"-"}, false, "", BadLine("unknown option '-'"), 2},
    {"UnknownModeAfterOptions", {"--", "b"}, false, "", BadLine("unknown mode 'b'"), 2},
    {"ExtraArgument", {"--", "C", "x.bin", "y"}, false, "", BadLine("unexpected argument 'y'"), 2},
    {"UnknownLanguage", {"--lang", "fr", "B"}, false, "",
     BadLine("option '--lang' takes ja or en, not 'fr'"), 2},
    {"LanguageWithoutValue", {"--lang"}, false, "", BadLine("option '--lang' needs a ja|en"), 2},
};

class RealProgramOptions : public ::testing::TestWithParam<OptionCase> {};

// Answered before any product is looked for: the same with or without one.
TEST_P(RealProgramOptions, PrintsAndEndsWithItsStatus) {
  const OptionCase& c = GetParam();
  tk930s_test::TempDir dir;
  tk930s_test::ProcessOptions options;
  options.args = c.args;
  options.workingDirectory = dir.Path();
  options.timeoutSeconds = 10;
  const tk930s_test::ProcessResult run = tk930s_test::RunProcess(TK930S_LINUX_UPDATER_PATH, options);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  if (c.help) {
    // rfind with position 0 can match only at the very start, so this is a "starts with" test; a
    // usage line further down gives npos and fails.
    EXPECT_EQ(run.out.rfind(kUsageWithOptions, 0), 0u) << run.out;
    // The leading newline and two spaces tie each entry to the start of a line, and the trailing
    // spaces fix the gap before its description. A mention of "--lang" or "0" inside a sentence
    // therefore does not count. The descriptions themselves are not checked.
    for (const char* line : {"\n  -h, --help    ", "\n  --version     ", "\n  --lang ja|en  ",
                             "\n  --            ",
                             "\n  0            ", "\n  1            ", "\n  2            ",
                             "\n  by signal    "}) {
      EXPECT_NE(run.out.find(line), std::string::npos) << line;
    }
  } else {
    EXPECT_EQ(run.out, c.out);
  }
  EXPECT_EQ(run.err, c.err);
  // Holds for the refused command lines as well as for the help and the version.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing written where it ran";
}

INSTANTIATE_TEST_SUITE_P(Options, RealProgramOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
