// The entry point: run mode from the first argument, the image path from the
// second, the banner, debugger output, an unbuffered console and exit status
// 0. Runs on a machine without drives, so that the run itself finds nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/drive_letter_locator.h"
#include "app/dialog_texts.h"
#include "app/program_main.h"
#include "emulator/machine.h"
#include "tests/support/in_process_run.h"
#include "tests/support/stdout_capture.h"

namespace {

// Expected as a prefix in mode A alone. ExpectOutput compares the text after it with kNothingFound
// exactly, so the closing blank line belongs here.
const std::string kBanner = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";
// What a run prints after the entry point on a machine without the product.
const std::string kNothingFound = "Applicable products could not be found.\n";

// The status starts at -1, a value that no test here expects of a run (they expect 0, 2 or 3), so
// a result left unfilled cannot pass.
struct RunResult {
  int status = -1;
  std::string out;
};

// GoogleTest builds a new fixture, and so a new machine, for each test. The cases looped over
// inside one test share that machine, though: its logs and call counts grow from case to case
// unless the loop clears them or compares before and after.
class EntryPoint : public ::testing::Test {
 protected:
  EntryPoint() : scope_(machine) {}

  // The program name, then args, as main receives them.
  struct Argv {
    // The program name goes in before any pointer is taken. Inserting moves the strings, and a
    // short string keeps its characters inside the object, so pointers taken earlier would dangle.
    // The closing null is what main finds at argv[argc].
    explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
      storage.insert(storage.begin(), "tk930s-updater");
      for (std::string& a : storage) pointers.push_back(a.data());
      pointers.push_back(nullptr);
    }
    // Counts the strings and not the pointers, which include the closing null: for {"B"} this is 2
    // while pointers holds 3 entries.
    int Count() const { return static_cast<int>(storage.size()); }
    // Owns the characters that pointers refers to. A copied Argv would still point into the
    // original's strings, so pass it by reference or build a new one.
    std::vector<std::string> storage;
    std::vector<char*> pointers;
  };

  // Runs the whole program, where Parse runs the parser alone; args leave out the program name. A
  // run that ends the process instead of returning its status fails the test.
  RunResult Start(std::vector<std::string> args) {
    const tk930s_test::InProcessRun run = tk930s_test::RunProgramInProcess(machine, args);
    // An exception caught during the run is thrown again here, so that the test fails with it
    // instead of judging a status and console that mean nothing.
    if (run.thrown) std::rethrow_exception(run.thrown);
    EXPECT_FALSE(run.endedTheProcess);
    return RunResult{static_cast<int>(run.exitStatus), run.console};
  }

  // ParseCommandLine alone: the request, and whatever it printed.
  std::optional<RunRequest> Parse(std::vector<std::string> args, std::string* out) {
    Argv argv(std::move(args));
    tk930s_test::StdoutCapture capture;
    // Keeps the request alone. Tests that also need how the line ended, or whether options were
    // given, call ParseCommandLine themselves.
    std::optional<RunRequest> request = ParseCommandLine(argv.Count(), argv.pointers.data()).run;
    *out = capture.Text();
    return request;
  }

  // The output is the expected prefix, then at most the scan's report that
  // no product is there.
  static void ExpectOutput(const std::string& out, const std::string& prefix) {
    // Must be fatal: with output shorter than the prefix, the substr below would start past the
    // end and throw. A fatal assertion leaves just this helper, so the calling test goes on.
    ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
    const std::string rest = out.substr(prefix.size());
    // The remainder must be empty or the complete report, so stray text fails. With an empty
    // prefix, as in modes B and C, this judges the whole output.
    EXPECT_TRUE(rest.empty() || rest == kNothingFound) << "after the prefix: " << rest;
  }

  // Declared before scope_, because members are built in this order and destroyed in reverse: the
  // scope refers to a finished machine and is gone before the machine is.
  emu::Machine machine;
  emu::MachineScope scope_;
};

// Each row goes through the parser and then through the whole program. Just the first letter of
// the first argument counts ("Cxyz" is mode C), the second argument is a path in mode C alone, and
// further ones are ignored.
TEST_F(EntryPoint, ModesFromTheFirstCharacter) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    bool banner;
    // A null pointer and an empty string differ: {"C", ""} expects one empty debug string and a
    // path that is present but empty, while {"C"} expects neither.
    const char* debugOutput;  // nullptr: none
    const char* imagePath;    // nullptr: none given (the default file is read)
  };
  const RunMode A = RunMode::UpdateBuiltIn;
  const RunMode B = RunMode::Report;
  const RunMode C = RunMode::UpdateFromFile;
  // Bytes above 0x7F must come through unchanged. The escape \x8B ends at the dot; a hex digit
  // right after it would be read as part of the escape.
  const char* const sjis = "\x83\x74\x83\x40\x83\x43\x83\x8B.bin";
  const Case cases[] = {
      {.args = {}, .mode = A, .banner = true, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"A"}, .mode = A, .banner = true, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"Axyz"}, .mode = A, .banner = true, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"A", "image.bin"}, .mode = A, .banner = true, .debugOutput = nullptr,
       .imagePath = nullptr},
      {.args = {"B"}, .mode = B, .banner = false, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"B", "image.bin"}, .mode = B, .banner = false, .debugOutput = nullptr,
       .imagePath = nullptr},
      {.args = {"B", "image.bin", "extra"}, .mode = B, .banner = false, .debugOutput = nullptr,
       .imagePath = nullptr},
      {.args = {"C"}, .mode = C, .banner = false, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"Cxyz"}, .mode = C, .banner = false, .debugOutput = nullptr, .imagePath = nullptr},
      {.args = {"C", "D:\\fw\\new.bin"}, .mode = C, .banner = false,
       .debugOutput = "D:\\fw\\new.bin", .imagePath = "D:\\fw\\new.bin"},
      {.args = {"Cxyz", "new.bin", "ignored"}, .mode = C, .banner = false,
       .debugOutput = "new.bin", .imagePath = "new.bin"},
      {.args = {"C", "C:\\My Files\\tk 930.bin"}, .mode = C, .banner = false,
       .debugOutput = "C:\\My Files\\tk 930.bin", .imagePath = "C:\\My Files\\tk 930.bin"},
      {.args = {"C", "  padded  "}, .mode = C, .banner = false, .debugOutput = "  padded  ",
       .imagePath = "  padded  "},
      {.args = {"C", ""}, .mode = C, .banner = false, .debugOutput = "", .imagePath = ""},
      {.args = {"C", sjis}, .mode = C, .banner = false, .debugOutput = sjis, .imagePath = sjis},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name.empty() ? "no argument" : name);
    // The machine is shared by the rows, so a path sent by the row before would otherwise still be
    // in the log.
    machine.log.debugOutput.clear();

    std::string parseOut;
    const std::optional<RunRequest> request = Parse(c.args, &parseOut);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(parseOut, "");
    EXPECT_EQ(request->mode, c.mode);
    if (c.imagePath != nullptr) {
      EXPECT_EQ(request->imagePath, std::optional<std::string>(c.imagePath));
    } else {
      EXPECT_FALSE(request->imagePath.has_value());
    }
    // Checked between parsing and running, so that a string found in the log further down must
    // come from the run.
    EXPECT_TRUE(machine.log.debugOutput.empty()) << "parsing alone sends nothing";

    const RunResult run = Start(c.args);
    EXPECT_EQ(run.status, 0);
    ExpectOutput(run.out, c.banner ? kBanner : "");
    if (!c.banner) {
      EXPECT_EQ(run.out.find("Firmware Update Utility"), std::string::npos);
    }
    if (c.debugOutput != nullptr) {
      // Compares the whole list, so the path must be sent exactly once.
      EXPECT_EQ(machine.log.debugOutput, std::vector<std::string>{c.debugOutput});
    } else {
      EXPECT_TRUE(machine.log.debugOutput.empty());
    }
  }
}

TEST_F(EntryPoint, LongPathArrivesWhole) {
  // 3 + 4000 + 4 = 4007 characters, far beyond the 260 of Windows' MAX_PATH, so a fixed buffer of
  // that size on the way would show as a shortened path.
  const std::string path = "C:\\" + std::string(4000, 'p') + ".bin";
  std::string out;
  const std::optional<RunRequest> request = Parse({"C", path}, &out);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->imagePath, std::optional<std::string>(path));
  const RunResult run = Start({"C", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(machine.log.debugOutput, std::vector<std::string>{path});
}

TEST_F(EntryPoint, OtherFirstCharactersGetTheUsageLineAndTouchNothing) {
  // A first argument that begins with '-' holds options (see OptionRuns).
  // ("/" begins the Windows program's switches: see OptionRuns.)
  const char* const firsts[] = {"a", "b", "c", "1", "", "D", "Z", "@", "\xC3", "+", "\\h", "?"};
  for (const char* first : firsts) {
    SCOPED_TRACE(std::string("[") + first + "]");
    std::string parseOut;
    // The second argument is one that mode C would accept, which shows that a path does not rescue
    // a wrong mode.
    EXPECT_FALSE(Parse({first, "image.bin"}, &parseOut).has_value());
    const RunResult run = Start({first, "image.bin"});
    EXPECT_EQ(parseOut, run.out) << "the usage line is the parser's";
    // An unknown mode without options still ends with 0; after options, as with {"--", "X"} in
    // OptionRuns, the same mistake gives 2.
    EXPECT_EQ(run.status, 0);
    // One line that names the three modes.
    ASSERT_FALSE(run.out.empty());
    // The first newline is also the last character, so there is exactly one line. Empty output has
    // to be ruled out before this: size() - 1 would wrap round to npos, which is also what find
    // returns, and the check would pass.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    for (const char* mode : {"A", "B", "C"}) {
      EXPECT_NE(run.out.find(mode), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find("Firmware Update Utility"), std::string::npos);
  }
  // Nothing is cleared inside the loop, so these checks cover the runs of all the rows together.
  EXPECT_TRUE(machine.log.debugOutput.empty());
  EXPECT_TRUE(machine.log.commands.empty());
  EXPECT_TRUE(machine.log.dialogs.empty());
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetDriveTypeA), 0u);
  EXPECT_EQ(machine.faults.Calls(emu::Api::CreateFileA), 0u);
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetVersionExA), 0u);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

// A first argument that begins with '-' holds options; the mode follows
// them, as one letter. Help, version and anything wrong end the program at
// once: no drive is looked at and nothing is printed to standard output but
// what was asked.
TEST_F(EntryPoint, OptionRuns) {
  // What the parser itself prints. Nothing and Run both mean no output from it; they differ in
  // whether the program then goes on to look at drives.
  enum class Out { Nothing, Help, Version, Run };
  struct Case {
    std::vector<std::string> args;
    CommandLineEnd end;
    Out out;
    int status;
    // Rows that do not end in Run carry A as a filler; it is not compared.
    RunMode mode;           // of the run, when end is Run
    const char* imagePath;  // of the run; nullptr: none
  };
  const CommandLineEnd kRun = CommandLineEnd::Run;
  const CommandLineEnd kAnswered = CommandLineEnd::Answered;
  const CommandLineEnd kBad = CommandLineEnd::BadArguments;
  const RunMode A = RunMode::UpdateBuiltIn;
  const RunMode B = RunMode::Report;
  const RunMode C = RunMode::UpdateFromFile;
  // The whole line must be right before anything is answered: {"--help", "B"} prints no help and
  // gives 2. After "--" the mode must be exactly one letter, so "Axyz" is refused here though it
  // is mode A without options, and an argument after C is a path even when it reads "--help". The
  // "--" rows that run expect status 0 although no product is found, unlike the --lang rows of
  // LangChoosesTheDialogsLanguage, which expect 3.
  const Case cases[] = {
      {{"--help"}, kAnswered, Out::Help, 0, A, nullptr},
      {{"-h"}, kAnswered, Out::Help, 0, A, nullptr},
      {{"--yes", "--help"}, kAnswered, Out::Help, 0, A, nullptr},
      {{"/?"}, kAnswered, Out::Help, 0, A, nullptr},
      {{"/help"}, kAnswered, Out::Help, 0, A, nullptr},
      {{"--version"}, kAnswered, Out::Version, 0, A, nullptr},
      {{"--help", "B"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--help", "--bogus"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--version", "--help"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"/S"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--yes", "/json", "/yes"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "A"}, kRun, Out::Run, 0, A, nullptr},
      {{"--"}, kRun, Out::Run, 0, A, nullptr},
      {{"--", "B"}, kRun, Out::Run, 0, B, nullptr},
      {{"--", "C"}, kRun, Out::Run, 0, C, nullptr},
      {{"--", "C", "-new.bin"}, kRun, Out::Run, 0, C, "-new.bin"},
      {{"--", "C", "--help"}, kRun, Out::Run, 0, C, "--help"},
      {{"-"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--bogus"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--bogus", "--help"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--HELP"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"---help"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--help=yes"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"-hv"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"-A"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "X"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "Axyz"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "a"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", ""}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "B", "image.bin"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "C", "new.bin", "extra"}, kBad, Out::Nothing, 2, A, nullptr},
      {{"--", "--", "A"}, kBad, Out::Nothing, 2, A, nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    machine.log.debugOutput.clear();

    Argv argv(c.args);
    tk930s_test::StdoutCapture capture;
    const CommandLine line = ParseCommandLine(argv.Count(), argv.pointers.data());
    // Read before the whole program runs below, so that it holds the parser's output alone.
    const std::string parseOut = capture.Text();
    EXPECT_TRUE(line.optionsGiven);
    EXPECT_EQ(line.end, c.end);
    EXPECT_EQ(line.run.has_value(), c.end == CommandLineEnd::Run);
    if (line.run) {
      EXPECT_EQ(line.run->mode, c.mode);
      EXPECT_EQ(line.run->imagePath,
                c.imagePath ? std::optional<std::string>(c.imagePath) : std::nullopt);
    }
    switch (c.out) {
      case Out::Nothing:
      case Out::Run:
        EXPECT_EQ(parseOut, "");
        break;
      case Out::Help:
        // rfind with start position 0 can match just at the beginning, so this tests how the text
        // starts without fixing the rest of the help.
        EXPECT_EQ(parseOut.rfind("Usage: tk930s-updater [options] [A|B|C [image file]]\n", 0), 0u)
            << parseOut;
        EXPECT_NE(parseOut.find("\nExit status:\n"), std::string::npos) << parseOut;
        break;
      case Out::Version:
        EXPECT_EQ(parseOut.rfind("tk930s-updater 1.0.0\nbuilt-in image: 3.20.13.3, 27319 bytes", 0),
                  0u)
            << parseOut;
        break;
    }

    // The call count runs on across the rows, so each row compares it before and after its own
    // run.
    const uint64_t lookedAt = machine.faults.Calls(emu::Api::GetDriveTypeA);
    const RunResult run = Start(c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.out == Out::Run) {
      ExpectOutput(run.out, c.mode == A ? kBanner : "");
      EXPECT_GT(machine.faults.Calls(emu::Api::GetDriveTypeA), lookedAt) << "the run looked";
    } else {
      // For a refused line parseOut is empty, so the run must leave standard output empty too.
      EXPECT_EQ(run.out, parseOut) << "what the parser printed, and nothing more";
      EXPECT_EQ(machine.faults.Calls(emu::Api::GetDriveTypeA), lookedAt) << "no drive looked at";
      EXPECT_TRUE(machine.log.debugOutput.empty());
    }
  }
  EXPECT_TRUE(machine.log.commands.empty());
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

// The option table's rules for values, over a table of the test's own: a
// value after '=' or as the next argument (even one that begins with '-'),
// none for an option without one, a missing one refused; only whole names
// match.
std::vector<std::string> g_applied;  // what the test table's options were given

// Records calls in order. A null value becomes "(none)", which keeps an option without a value
// apart from one given an empty value, as in "--log=".
OptionStep RecordValue(OptionContext&, const char* value) {
  g_applied.push_back(value != nullptr ? value : "(none)");
  return OptionStep::Continue;
}

TEST_F(EntryPoint, OptionValuesFollowTheTable) {
  // The null entries matter: --yes has no short name and no value name, and without a value name
  // it takes no value, so "--yes=1" is refused.
  const CommandLineOption table[] = {
      {"--log", "-l", "FILE", "append events to FILE", RecordValue},
      {"--yes", nullptr, nullptr, "answer every question", RecordValue},
  };
  struct Case {
    std::vector<std::string> args;
    // Filled even when the line is refused later: {"--yes", "-l"} records "(none)" and then ends
    // as BadArguments. A handler's call is therefore no sign that the line is good.
    std::vector<std::string> applied;
    CommandLineEnd end;
    RunMode mode;
    const char* imagePath;  // nullptr: none
  };
  const CommandLineEnd kRun = CommandLineEnd::Run;
  const CommandLineEnd kBad = CommandLineEnd::BadArguments;
  const RunMode A = RunMode::UpdateBuiltIn;
  const RunMode B = RunMode::Report;
  const RunMode C = RunMode::UpdateFromFile;
  // The value starts after the first '=', so "--log=a=b" gives "a=b". The '=' form belongs to long
  // names: "-l=a" is refused. So is a second --yes, whose handler is not called again.
  const Case cases[] = {
      {{"--log", "u.log", "B"}, {"u.log"}, kRun, B, nullptr},
      {{"--log=u.log", "B"}, {"u.log"}, kRun, B, nullptr},
      {{"--log=", "B"}, {""}, kRun, B, nullptr},
      {{"--log=a=b"}, {"a=b"}, kRun, A, nullptr},
      {{"-l", "u.log"}, {"u.log"}, kRun, A, nullptr},
      {{"--log", "-x"}, {"-x"}, kRun, A, nullptr},
      {{"--yes", "--log", "a", "C", "new.bin"}, {"(none)", "a"}, kRun, C, "new.bin"},
      {{"--yes", "--log", "a", "--yes", "C"}, {"(none)", "a"}, kBad, A, nullptr},
      {{"--log", "a", "--", "C", "--log"}, {"a"}, kRun, C, "--log"},
      {{"--log"}, {}, kBad, A, nullptr},
      {{"--yes", "-l"}, {"(none)"}, kBad, A, nullptr},
      {{"--yes=1"}, {}, kBad, A, nullptr},
      {{"--logfile", "a"}, {}, kBad, A, nullptr},
      {{"--lo", "a"}, {}, kBad, A, nullptr},
      {{"-l=a"}, {}, kBad, A, nullptr},
      {{"--help"}, {}, kBad, A, nullptr},  // not in this table
      {{"--", "--log", "a"}, {}, kBad, A, nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += "[" + a + "]";
    SCOPED_TRACE(name);
    // A global, so it outlives both the row and the test.
    g_applied.clear();
    Argv argv(c.args);
    tk930s_test::StdoutCapture capture;
    // The final 2 is the number of rows in table; change it together with the table.
    const CommandLine line = ParseCommandLineWith(argv.Count(), argv.pointers.data(),
                                                  kWindowsProgram, table, 2);
    EXPECT_EQ(capture.Text(), "") << "errors go to standard error";
    EXPECT_EQ(g_applied, c.applied);
    EXPECT_EQ(line.end, c.end);
    ASSERT_EQ(line.run.has_value(), c.end == kRun);
    if (line.run) {
      EXPECT_EQ(line.run->mode, c.mode);
      EXPECT_EQ(line.run->imagePath,
                c.imagePath ? std::optional<std::string>(c.imagePath) : std::nullopt);
    }
  }
}

// --lang chooses the dialogs' language for the run, over the system's (the
// emulated Windows' interface language); a value it does not take ends the
// line with status 2, shows nothing and chooses nothing.
TEST_F(EntryPoint, LangChoosesTheDialogsLanguage) {
  struct Case {
    const char* name;
    uint16_t uiLanguage;
    std::vector<std::string> args;
    int status;
    const char* dialog;  // the one notice's text, or nullptr: none
  };
  // Taken from the program's own texts, so the test checks which language is chosen and survives a
  // change of wording.
  const char* japanese = kTextNoUsableDrive.japanese.characters;
  const char* english = kTextNoUsableDrive.english.characters;
  // The order of the last two rows matters: "--lang en X" is refused after a valid language was
  // read, and if that choice stayed in force, the next row would show the English text instead of
  // the Japanese.
  const Case cases[] = {
      {"JapaneseWindows", 0x0411, {"B"}, 0, japanese},
      {"EnglishWindows", 0x0409, {"B"}, 0, english},
      {"ChineseWindowsIsEnglish", 0x0804, {"B"}, 0, english},
      // --lang is an option, so the status tells the outcome: no product, 3.
      {"EnglishOnJapaneseWindows", 0x0411, {"--lang", "en", "B"}, 3, english},
      {"JapaneseOnEnglishWindows", 0x0409, {"--lang=ja", "B"}, 3, japanese},
      {"UnknownValue", 0x0411, {"--lang", "EN", "B"}, 2, nullptr},
      {"MissingValue", 0x0411, {"--lang"}, 2, nullptr},
      {"LangThenUnknownMode", 0x0411, {"--lang", "en", "X"}, 2, nullptr},
      // The rejected line before chose nothing: the system's language still.
      {"AfterARejectedLine", 0x0411, {"B"}, 0, japanese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.log.dialogs.clear();
    machine.uiLanguage = c.uiLanguage;
    EXPECT_EQ(Start(c.args).status, c.status);
    if (c.dialog == nullptr) {
      EXPECT_TRUE(machine.log.dialogs.empty());
    } else {
      // Fatal, because the lines below index the first dialog.
      ASSERT_EQ(machine.log.dialogs.size(), 1u);
      EXPECT_EQ(machine.log.dialogs[0].text, c.dialog);
      EXPECT_EQ(machine.log.dialogs[0].caption, "Tavik TK930S Firmware Updater");
    }
  }
}

// After the entry point has run, console output reaches the descriptor at
// once, without a flush.
TEST_F(EntryPoint, StandardOutputIsUnbuffered) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The write end stays open during the reading below, so an empty pipe would make read wait
  // forever. Non-blocking, it returns -1 and the loop ends.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // Sends text still buffered to the real output, before descriptor 1 becomes the pipe.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  static char fullBuffer[4096];
  // Starts from full buffering, so the five characters of "probe" can reach the pipe unflushed
  // only if ProgramMain changes the mode. The buffer is static because stdio may use it beyond
  // this scope.
  std::setvbuf(stdout, fullBuffer, _IOFBF, sizeof(fullBuffer));

  std::string b = "B";
  char* argv[] = {const_cast<char*>("tk930s-updater"), b.data(), nullptr};
  DriveLetterLocator locator;
  // Called directly, so that the stream is seen just as the entry point leaves it. Nothing reads
  // the pipe meanwhile, so the output must fit in it.
  const int status = ProgramMain(2, argv, kWindowsProgram, locator);
  std::printf("probe");  // no flush

  std::string seen;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) seen.append(chunk, n);

  // Must follow the reading: an earlier flush would deliver a buffered "probe" and hide the
  // failure. It must also precede the dup2, or leftover text would land on the real output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // never leave the static buffer in use

  // Checked once standard output is restored, since GoogleTest reports failures there.
  EXPECT_EQ(status, 0);
  // Guards the subtraction below, which would wrap round for shorter text and make substr throw.
  ASSERT_GE(seen.size(), 5u);
  // The run's own report may come first, so just the last five characters are compared.
  EXPECT_EQ(seen.substr(seen.size() - 5), "probe");
}

}  // namespace
