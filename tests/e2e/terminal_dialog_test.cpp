// Dialogs of the Linux program: shown on standard error in UTF-8 with their
// caption, questions answered from standard input, standard output left to
// the console lines alone.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Answering {
  const char* name;
  const char* input;
  bool updates;    // the update question answered Yes
  size_t prompts;  // how often the question was asked
};

class TerminalAnswers : public ::testing::TestWithParam<Answering> {};

TEST_P(TerminalAnswers, ReadOneLinePerPrompt) {
  const Answering& row = GetParam();
  TempDir dir;
  const UpdaterRun run = RunUpdaterProgram({"", {"A"}, row.input, dir.File("log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  ASSERT_TRUE(run.hasLog);
  const std::string afterVersion = row.updates ? TypicalUpdateOutput()
                                               : CurrentVersionA("3.20.12.5") + "Update canceled.\n";
  EXPECT_EQ(run.process.out, kBanner + afterVersion);
  const std::vector<std::string> dialogs = DialogLines(run.log);
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1], row.updates ? "confirm 0x24 6" : "confirm 0x24 7");
  EXPECT_EQ(Occurrences(run.process.err, "Yes or no? [y/n] "), row.prompts);
}

// Lines longer than the 4 KiB an answer may have: no answer, whatever they
// end with.
const std::string kLongYes = std::string(5000, 'y') + "\nyes\n";
const std::string kLongLineEndingInY = std::string(4096, ' ') + "y\nn\n";

INSTANTIATE_TEST_SUITE_P(
    Dialogs, TerminalAnswers,
    ::testing::Values(Answering{"y", "y\n", true, 1}, Answering{"yes", "yes\n", true, 1},
                      Answering{"UpperCaseYes", "YES\n", true, 1},
                      Answering{"BlanksAndCarriageReturn", "  y \r\n", true, 1},
                      Answering{"n", "n\n", false, 1}, Answering{"no", "no\n", false, 1},
                      Answering{"NoInputAtAll", "", false, 1},
                      Answering{"LastLineWithoutLineFeed", "yes", true, 1},
                      Answering{"OtherAnswersAskAgain", "maybe\n\nok\nyes\n", true, 4},
                      Answering{"EndOfInputAfterOtherAnswers", "maybe\n", false, 2},
                      Answering{"OverlongLineIsNoAnswer", kLongYes.c_str(), true, 3},
                      Answering{"OverlongLineEndingInYIsNoAnswer", kLongLineEndingInY.c_str(), false, 3}),
    [](const ::testing::TestParamInfo<Answering>& info) { return std::string(info.param.name); });

TEST(TerminalDialogs, ShowTextAndCaptionInUtf8OnStandardError) {
  const UpdaterRun run = RunUpdaterProgram({"", {"A"}, "y\n", "", ""});
  const std::string& err = run.process.err;
  EXPECT_NE(err.find("[Tavik TK930S Firmware Updater]\n"
                     "ファームウェアの更新を実行しますか？\n"
                     "Yes or no? [y/n] "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("処理を終了します。\n製品からUSBケーブルおよびACアダプターを抜いて、\n"
                     "再度接続してください。\n[OK]\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(Occurrences(err, "[Tavik TK930S Firmware Updater]\n"), 4u);
  // None of it reaches standard output.
  EXPECT_EQ(run.process.out.find("Tavik TK930S Firmware Updater"), std::string::npos);
}

// A piped answer is shown after its prompt, as a terminal would have echoed
// it: up to 72 bytes, "..." when the line was longer, and not past a zero
// byte.
TEST(TerminalDialogs, PipedAnswersAreShownCutToALine) {
  const std::string input = std::string("maybe\n") + std::string(100, 'y') + "\n" +
                            std::string("a\0b", 3) + "\n" + "yes\n";
  const UpdaterRun run = RunUpdaterProgram({"", {"A"}, input, "", ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_NE(run.process.err.find("Yes or no? [y/n] maybe\n"
                                 "Yes or no? [y/n] " + std::string(72, 'y') + "...\n"
                                 "Yes or no? [y/n] a\n"
                                 "Yes or no? [y/n] yes\n"),
            std::string::npos)
      << run.process.err;
}

// An endless line (/dev/zero) is read in pieces of bounded size, each no
// answer; after 100 of them the question counts as answered No.
TEST(TerminalDialogs, EndlessInputEndsTheQuestionWithNo) {
  ProcessOptions options;
  options.args = {"-c", "exec \"$0\" A </dev/zero", TK930S_UPDATER_PATH};
  options.env["TK930S_EMULATED_MACHINE"] = std::nullopt;
  options.env["TK930S_EMULATED_LOG"] = std::nullopt;
  options.timeoutSeconds = 30;
  const ProcessResult run = RunProcess("/bin/sh", options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBanner + CurrentVersionA("3.20.12.5") + "Update canceled.\n");
  EXPECT_EQ(Occurrences(run.err, "Yes or no? [y/n] "), 100u);
  EXPECT_NE(run.err.find("(no answer after 100 tries: no)\n"), std::string::npos);
}

}  // namespace
}  // namespace tk930s_test
