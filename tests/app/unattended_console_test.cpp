// An unattended run's dialog texts, as the Windows side writes them: to a
// console as characters (WriteConsoleW), so that a person at the screen
// reads them whatever the console's code page; where the console takes no
// wide characters (Windows 98), as bytes in its code page; to a file or a
// pipe as UTF-8. The answers' lines are ASCII either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/dialog_texts.h"
#include "app/program_main.h"
#include "app/windows/drive_letter_locator.h"
#include "emulator/machine.h"
#include "emulator/standard_machines.h"
#include "emulator/windows/cp932_characters.h"
#include "tests/support/stdout_capture.h"

namespace tk930s_test {
namespace {

struct ConsoleCase {
  const char* name;
  bool console;         // standard error is a console window
  bool wideCharacters;  // the console takes WriteConsoleW
};

const ConsoleCase kCases[] = {
    {"ConsoleGetsCharacters", true, true},
    {"ConsoleWithoutWideCharactersGetsItsCodePage", true, false},
    {"FileOrPipeGetsUtf8", false, true},
};

TEST(UnattendedTexts, ReachAConsoleAsCharactersAndAFileAsUtf8) {
  const std::string notice = kTextNoUsableDrive.japanese.characters;
  // An unattended mode B run on a machine without a product: its one text
  // is the no-drive notice.
  for (const ConsoleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    machine.standardErrorIsConsole = c.console;
    machine.consoleOutputCodePage = 932;
    if (!c.wideCharacters) machine.faults.FailAlways(emu::Api::WriteConsoleW);
    emu::MachineScope scope(machine);
    char program[] = "tk930s-updater";
    char yes[] = "--yes";
    char lang[] = "--lang=ja";
    char mode[] = "B";
    char* argv[] = {program, yes, lang, mode, nullptr};
    const CommandLine commandLine = ParseCommandLine(4, argv, kWindowsProgram);
    std::FILE* out = std::tmpfile();
    InterruptHold hold;
    DriveLetterLocator locator;
    StdoutCapture errors(2);
    const int status =
        RunCommandLine(commandLine, ProgramKind::Windows, locator, hold, OutputStreams{out, stderr});
    const std::string err = errors.Text();
    std::fclose(out);
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(machine.log.dialogs.empty()) << "no box in an unattended run";
    if (c.console && c.wideCharacters) {
      // The console's own write shows UTF-8 on the host's terminal; the
      // stream itself carried none of the text.
      EXPECT_EQ(machine.log.consoleText, std::vector<std::string>{notice + "\r\n"});
      EXPECT_EQ(err, notice + "\r\n");
    } else {
      EXPECT_TRUE(machine.log.consoleText.empty());
      const std::string bytes = c.console ? host_platform::Utf8ToCp932(notice) : notice;
      EXPECT_EQ(err, bytes + "\n");
    }
  }
}

}  // namespace
}  // namespace tk930s_test
