// The dialogs' language on the emulated program: it follows the emulated
// Windows' user interface language (Japanese unless the machine file says
// otherwise) and --lang, never the host's locale; the run log records the
// characters each box was given and, as textHex, their code page 932 bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/dialog_texts.h"
#include "tests/support/e2e_support.h"
#include "tests/support/language_cases.h"

namespace tk930s_test {
namespace {

const std::string kCaption = "Tavik TK930S Firmware Updater";

// The first notice and the question of an update, as the terminal shows
// them, up to the prompt.
std::string NoticeAndQuestion(DialogLanguage language) {
  return "[" + kCaption + "]\n" + kTextConnectionAdvice.In(language).characters + "\n[OK]\n[" +
         kCaption + "]\n" + kTextConfirmUpdate.In(language).characters + "\nYes or no? [y/n] ";
}

class EmulatedProgramLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Mode A answered No: the connection advice and the update question in the
// chosen language, on the terminal and in the run log; nothing is written.
TEST_P(EmulatedProgramLanguage, FollowsTheEmulatedWindowsAndTheOption) {
  const LanguageCase& c = GetParam();
  TempDir dir;
  Invocation invocation;
  invocation.args = LanguageArguments(c, {"A"});
  invocation.input = "n\n";
  invocation.logPath = dir.File("log.json");
  invocation.workingDirectory = dir.Path();
  const UpdaterRun run = RunUpdaterProgram(invocation, LanguageEnvironment(c));
  // --lang is an option: the status then tells the outcome (5, cancelled).
  EXPECT_EQ(run.process.exitStatus, c.option != nullptr ? 5 : 0);
  EXPECT_EQ(run.process.err.rfind(NoticeAndQuestion(c.emulated), 0), 0u) << run.process.err;
  ASSERT_TRUE(run.hasLog);
  const auto& dialogs = run.log.at("dialogs");
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].at("text"), kTextConnectionAdvice.In(c.emulated).characters);
  EXPECT_EQ(dialogs[1].at("text"), kTextConfirmUpdate.In(c.emulated).characters);
  EXPECT_EQ(dialogs[1].at("caption"), kCaption);
}

INSTANTIATE_TEST_SUITE_P(Locales, EmulatedProgramLanguage, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The question's bytes: code page 932 for the Japanese text, as the program
// has always shown it, and the English text's own (ASCII) bytes.
const char kConfirmJapaneseHex[] =
    "83748340815B838083458346834182CC8D58905682F08EC08D7382B582DC82B782A98148";
const char kConfirmEnglishHex[] =
    "446F20796F752077616E7420746F2075706461746520746865206669726D776172653F";
const char kConfirmJapanese[] = "ファームウェアの更新を実行しますか？";
const char kConfirmEnglish[] = "Do you want to update the firmware?";

struct UiLanguageCase {
  const char* name;
  const char* uiLanguage;  // the machine file's value as JSON, or nullptr: not given
  const char* option;      // --lang's value, or nullptr
  bool japanese;
};

const UiLanguageCase kUiLanguageCases[] = {
    {"NotGivenIsJapanese", nullptr, nullptr, true},
    {"Ja", "\"ja\"", nullptr, true},
    {"En", "\"en\"", nullptr, false},
    {"JapaneseIdentifier", "\"0x0411\"", nullptr, true},
    {"EnglishUsIdentifier", "1033", nullptr, false},
    {"EnglishUkIdentifier", "\"0x0809\"", nullptr, false},
    {"GermanIsEnglish", "\"0x0407\"", nullptr, false},
    {"OptionEnglishOnJapaneseWindows", "\"ja\"", "en", false},
    {"OptionJapaneseOnEnglishWindows", "\"en\"", "ja", true},
};

class EmulatedUiLanguage : public ::testing::TestWithParam<UiLanguageCase> {};

TEST_P(EmulatedUiLanguage, ChoosesTheTextsTheRunLogRecords) {
  const UiLanguageCase& c = GetParam();
  TempDir dir;
  const std::string machine = dir.File("machine.json");
  {
    std::ofstream file(machine);
    file << "{";
    if (c.uiLanguage != nullptr) file << "\"uiLanguage\": " << c.uiLanguage << ", ";
    file << "\"drives\": [{\"letter\": \"C\", \"type\": \"fixed\"}], \"products\": [{\"letter\": \"E\"}]}\n";
  }
  Invocation invocation;
  invocation.machineFile = machine;
  invocation.args = {"A"};
  if (c.option != nullptr) invocation.args = {"--lang", c.option, "A"};
  invocation.input = "n\n";
  invocation.logPath = dir.File("log.json");
  invocation.workingDirectory = dir.Path();
  const UpdaterRun run = RunUpdaterProgram(invocation);
  // --lang is an option: the status then tells the outcome (5, cancelled).
  EXPECT_EQ(run.process.exitStatus, c.option != nullptr ? 5 : 0) << run.process.err;
  ASSERT_TRUE(run.hasLog);
  const auto& dialogs = run.log.at("dialogs");
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].at("text"), c.japanese ? kConfirmJapanese : kConfirmEnglish);
  EXPECT_EQ(dialogs[1].at("textHex"), c.japanese ? kConfirmJapaneseHex : kConfirmEnglishHex);
  EXPECT_EQ(dialogs[1].at("caption"), kCaption);
  EXPECT_EQ(dialogs[1].at("flags"), 0x24);
  EXPECT_EQ(dialogs[1].at("answer"), 7);
  // The console is the same in either language.
  EXPECT_EQ(run.process.out,
            "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n"
            "Firmware Version (CURRENT):3.20.12.5\nUpdate canceled.\n");
}

INSTANTIATE_TEST_SUITE_P(MachineFiles, EmulatedUiLanguage, ::testing::ValuesIn(kUiLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The documented example of an English Windows: every box of a declined
// update in English, logged as the texts' own bytes.
TEST(EmulatedUiLanguageFile, EnglishWindowsExampleAsksInEnglish) {
  TempDir dir;
  Invocation invocation;
  invocation.machineFile = std::string(TK930S_SOURCE_DIR) + "/docs/examples/english-windows.json";
  invocation.args = {"A"};
  invocation.logPath = dir.File("log.json");
  invocation.workingDirectory = dir.Path();
  const UpdaterRun run = RunUpdaterProgram(invocation);
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  ASSERT_TRUE(run.hasLog);
  EXPECT_EQ(DialogLines(run.log),
            (std::vector<std::string>{"advice (en) 0x30 1", "confirm (en) 0x24 7",
                                      "reconnect (en) 0x30 1"}));
  const auto& dialogs = run.log.at("dialogs");
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[1].at("textHex"), kConfirmEnglishHex);
  EXPECT_EQ(run.process.err.rfind(NoticeAndQuestion(DialogLanguage::English), 0), 0u);
}

struct BadUiLanguageCase {
  const char* name;
  const char* value;
  const char* message;  // a part of the one line the program ends with
};

// A value that names no language stops the run before anything is touched.
TEST(EmulatedUiLanguageFile, RefusesAValueThatNamesNoLanguage) {
  const BadUiLanguageCase cases[] = {
      {"Word", "\"fr\"", "/uiLanguage: expected \"ja\", \"en\" or a language identifier, found \"fr\""},
      {"Empty", "\"\"", "/uiLanguage: expected \"ja\", \"en\" or a language identifier"},
      {"TooLarge", "65536", "/uiLanguage"},
      {"Boolean", "true", "/uiLanguage"},
  };
  for (const BadUiLanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = dir.File("machine.json");
    std::ofstream(machine) << "{\"uiLanguage\": " << c.value << ", \"products\": [{\"letter\": \"E\"}]}\n";
    Invocation invocation;
    invocation.machineFile = machine;
    invocation.args = {"B"};
    invocation.logPath = dir.File("log.json");
    invocation.workingDirectory = dir.Path();
    const UpdaterRun run = RunUpdaterProgram(invocation);
    EXPECT_EQ(run.process.exitStatus, 2);
    EXPECT_EQ(run.process.out, "");
    EXPECT_NE(run.process.err.find(c.message), std::string::npos) << run.process.err;
    EXPECT_FALSE(run.hasLog);
  }
}

}  // namespace
}  // namespace tk930s_test
