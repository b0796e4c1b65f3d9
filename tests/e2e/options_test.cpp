// Options before the mode, run as the built emulated program on the default
// machine (one product on E:): what help, version and a wrong command line
// print and end with, that they reach no device, and that a mode after "--"
// is the same run as the mode alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

const char kUsageWithOptions[] = "Usage: tk930s-updater [options] [A|B|C [image file]]\n";
const char kUsageWithoutOptions[] =
    "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n";
const char kVersion[] =
    "tk930s-updater 1.0.0\n"
    "built-in image: 3.20.13.3, 27319 bytes, the generated test image (not firmware: never write "
    "it to a real product)\n";

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text.empty() ? "no argument" : text;
}

struct AnsweredCase {
  std::vector<std::string> args;
  bool help;        // stdout is the help; else out is exact
  std::string out;  // when not help
  std::string err;
  int status;
};

// Help, version and every command line that cannot be run: no command
// reaches the product and no dialog is shown.
TEST(EmulatedProgramOptions, AnsweredWithoutTouchingTheProduct) {
  auto bad = [](const std::string& line) {
    return "tk930s-updater: " + line + "\n" + kUsageWithOptions;
  };
  const AnsweredCase cases[] = {
      {{"--help"}, true, "", "", 0},
      {{"-h"}, true, "", "", 0},
      {{"--yes", "--help"}, true, "", "", 0},
      {{"--version"}, false, kVersion, "", 0},
      // Nothing may follow --help or --version: the line cannot be run as
      // written, and saying so beats ignoring what the user typed.
      {{"-h", "A"}, false, "", bad("option '--help' takes no argument after it, not 'A'"), 2},
      {{"-h", "--bogus"}, false, "",
       bad("option '--help' takes no argument after it, not '--bogus'"), 2},
      {{"--version", "C", "x.bin"}, false, "",
       bad("option '--version' takes no argument after it, not 'C'"), 2},
      {{"--version", "extra"}, false, "",
       bad("option '--version' takes no argument after it, not 'extra'"), 2},
      {{"--version", "--bogus"}, false, "",
       bad("option '--version' takes no argument after it, not '--bogus'"), 2},
      // A value the option does not take, an empty one, an option twice.
      {{"--drive", "EE:", "B"}, false, "",
       bad("option '--drive' takes a drive letter such as E:, not 'EE:'"), 2},
      {{"--drive", "", "B"}, false, "",
       bad("option '--drive' takes a drive letter such as E:, not ''"), 2},
      {{"--drive=E:/", "B"}, false, "",
       bad("option '--drive' takes a drive letter such as E:, not 'E:/'"), 2},
      {{"--drive", "1:", "B"}, false, "",
       bad("option '--drive' takes a drive letter such as E:, not '1:'"), 2},
      {{"--log=", "B"}, false, "", bad("option '--log' takes a file name, not ''"), 2},
      {{"--backup", "", "B"}, false, "", bad("option '--backup' takes a file name, not ''"), 2},
      {{"--yes", "--yes", "B"}, false, "", bad("option '--yes' is given twice"), 2},
      {{"--log", "a.log", "--log=b.log", "B"}, false, "", bad("option '--log' is given twice"), 2},
      {{"--lang", "ja", "--lang", "en", "B"}, false, "", bad("option '--lang' is given twice"), 2},
      // Windows switches: "/?" and "/h" are the help, "/name" is "--name",
      // and a switch the program does not have is refused, not ignored.
      {{"/?"}, true, "", "", 0},
      {{"/h"}, true, "", "", 0},
      {{"/version"}, false, kVersion, "", 0},
      {{"/S"}, false, "", bad("unknown option '/S'"), 2},
      {{"/quiet", "A"}, false, "", bad("unknown option '/quiet'"), 2},
      {{"/yes", "/yes"}, false, "", bad("option '--yes' is given twice"), 2},
      {{"/drive:EE", "B"}, false, "",
       bad("option '--drive' takes a drive letter such as E:, not 'EE'"), 2},
      {{"--bogus"}, false, "", bad("unknown option '--bogus'"), 2},
      {{"-"}, false, "", bad("unknown option '-'"), 2},
      {{"--assume-yes", "A"}, false, "", bad("unknown option '--assume-yes'"), 2},
      {{"--yes=1", "A"}, false, "", bad("option '--yes' takes no value"), 2},
      {{"--log"}, false, "", bad("option '--log' needs a FILE"), 2},
      {{"--device", "/dev/sg0"}, false, "", bad("unknown option '--device'"), 2},
      {{"--help=yes"}, false, "", bad("option '--help' takes no value"), 2},
      {{"--versions"}, false, "", bad("unknown option '--versions'"), 2},
      {{"--", "X"}, false, "", bad("unknown mode 'X'"), 2},
      {{"--", "Axyz"}, false, "", bad("unknown mode 'Axyz'"), 2},
      {{"--", "B", "extra"}, false, "", bad("unexpected argument 'extra'"), 2},
  };
  for (const AnsweredCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    TempDir dir;
    Invocation invocation;
    invocation.args = c.args;
    invocation.logPath = dir.File("log.json");
    invocation.workingDirectory = dir.Path();
    const UpdaterRun run = RunUpdaterProgram(invocation);
    ASSERT_TRUE(run.process.started);
    EXPECT_FALSE(run.process.timedOut);
    EXPECT_EQ(run.process.exitStatus, c.status);
    if (c.help) {
      EXPECT_EQ(run.process.out.rfind(kUsageWithOptions, 0), 0u) << run.process.out;
      for (const char* line :
           {"\n  -h, --help    ", "\n  --version     ", "\n  --yes         ",
            "\n  --json        ", "\n  --log FILE    ", "\n  --backup FILE ", "\n  --drive X:    ",
            "\n  --            ", "\n  0            ", "\n  1            ", "\n  2            ",
            "\n  3            ", "\n  4            ", "\n  5            ", "\n  6            ",
            "\n  7            ", "\n  8            ", "\n  by interrupt "}) {
        EXPECT_NE(run.process.out.find(line), std::string::npos) << line;
      }
      EXPECT_EQ(run.process.out.find("--device"), std::string::npos)
          << "--device is the Linux program's alone";
    } else {
      EXPECT_EQ(run.process.out, c.out);
    }
    EXPECT_EQ(run.process.err, c.err);
    ASSERT_TRUE(run.hasLog);
    EXPECT_TRUE(CommandLines(run.log).empty());
    EXPECT_TRUE(DialogLines(run.log).empty());
  }
}

struct SameRunCase {
  std::vector<std::string> plain;    // without options
  std::vector<std::string> options;  // the same run after "--"
  std::string input;
};

// "--" then a mode is the run the mode alone gives: the same console, the
// same dialogs and the same commands, with status 0.
TEST(EmulatedProgramOptions, ModeAfterTheOptionsIsTheSameRun) {
  const SameRunCase cases[] = {
      {{"B"}, {"--", "B"}, ""},
      {{"A"}, {"--", "A"}, "n\n"},
      {{}, {"--"}, "y\n"},
      {{"C", "missing.bin"}, {"--", "C", "missing.bin"}, ""},
      {{"C"}, {"--", "C"}, ""},
  };
  for (const SameRunCase& c : cases) {
    SCOPED_TRACE(Describe(c.options));
    UpdaterRun runs[2];
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      Invocation invocation;
      invocation.args = i == 0 ? c.plain : c.options;
      invocation.input = c.input;
      invocation.logPath = dir.File("log.json");
      invocation.workingDirectory = dir.Path();
      runs[i] = RunUpdaterProgram(invocation);
      ASSERT_TRUE(runs[i].process.started);
      EXPECT_EQ(runs[i].process.exitStatus, 0);
      ASSERT_TRUE(runs[i].hasLog);
    }
    EXPECT_FALSE(runs[0].process.out.empty());
    EXPECT_EQ(runs[1].process.out, runs[0].process.out);
    EXPECT_EQ(runs[1].process.err, runs[0].process.err);
    EXPECT_EQ(DialogLines(runs[1].log), DialogLines(runs[0].log));
    EXPECT_FALSE(CommandLines(runs[0].log).empty());
    EXPECT_EQ(CommandLines(runs[1].log), CommandLines(runs[0].log));
  }
}

struct PlainCase {
  std::vector<std::string> args;
  std::string out;  // exact when the run stops at the usage line; else its start
  bool runs;        // the procedure runs and reaches the product
};

// Without options nothing changed: a first argument that is not A, B or C
// still prints the one usage line to standard output with status 0, and
// a '-' anywhere but first is not an option.
TEST(EmulatedProgramOptions, RunsWithoutOptionsAreUnchanged) {
  const PlainCase cases[] = {
      {{"X"}, kUsageWithoutOptions, false},
      {{"x", "--help"}, kUsageWithoutOptions, false},
      {{"+h"}, kUsageWithoutOptions, false},
      {{"?"}, kUsageWithoutOptions, false},
      {{""}, kUsageWithoutOptions, false},
      {{"B", "--help"}, "USB Descriptor:\n", true},  // its second argument is ignored
      {{"Axyz", "--version"}, kBanner, true},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    TempDir dir;
    Invocation invocation;
    invocation.args = c.args;
    invocation.logPath = dir.File("log.json");
    invocation.workingDirectory = dir.Path();
    const UpdaterRun run = RunUpdaterProgram(invocation);
    ASSERT_TRUE(run.process.started);
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_EQ(run.process.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(run.process.out.find("[options]"), std::string::npos);
    EXPECT_EQ(run.process.out.find("tk930s-updater 1.0.0"), std::string::npos);
    ASSERT_TRUE(run.hasLog);
    if (c.runs) {
      EXPECT_FALSE(CommandLines(run.log).empty());
    } else {
      EXPECT_EQ(run.process.out, c.out);
      EXPECT_EQ(run.process.err, "");
      EXPECT_TRUE(CommandLines(run.log).empty());
      EXPECT_TRUE(DialogLines(run.log).empty());
    }
  }
}

}  // namespace
}  // namespace tk930s_test
