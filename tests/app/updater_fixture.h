// Runs RunUpdater in this process on an emulated machine built in code and
// describes what reached the machine.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/DriveLetterLocator.h"
#include "app/Updater.h"
#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "emulator/standard_machines.h"
#include "platform/windows_api.h"
#include "tests/support/command_log.h"
#include "tests/support/e2e_support.h"
#include "tests/support/stdout_capture.h"

namespace tk930s_test {

class UpdaterRunTest : public ::testing::Test {
 protected:
  // Runs RunUpdater in mode (with imagePath, when given, as mode C's file)
  // and returns its console output; its outcome is kept in outcome.
  // Questions take the given answers in order (IDNO once they run out); OK
  // boxes answer IDOK.
  std::string Run(RunMode mode, std::vector<int> questionAnswers = {},
                  std::optional<std::string> imagePath = std::nullopt) {
    emu::MachineScope scope(machine);
    auto answers = std::make_shared<std::deque<int>>(questionAnswers.begin(), questionAnswers.end());
    machine.dialogResponder = [answers](const emu::DialogRecord& dialog) {
      if ((dialog.flags & 0x0F) != MB_YESNO) return IDOK;
      if (answers->empty()) return IDNO;
      const int answer = answers->front();
      answers->pop_front();
      return answer;
    };
    DriveLetterLocator locator;
    tk930s_test::StdoutCapture capture;
    outcome = RunUpdater(RunRequest{mode, std::move(imagePath)}, locator);
    const std::string out = capture.Text();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
    return out;
  }

  std::vector<std::string> Dialogs() const {
    std::vector<std::string> lines;
    for (const emu::DialogRecord& dialog : machine.log.dialogs) {
      EXPECT_EQ(dialog.caption, "Tavik TK930S Firmware Updater");
      EXPECT_FALSE(dialog.hadOwner);
      lines.push_back(DialogLine(dialog.text, dialog.flags, dialog.answer));
    }
    return lines;
  }

  // The bridge commands that reached a drive letter, one short line each:
  // "inquiry 56", "register-write 03CF=00", "register-read 00F7", "cis-read",
  // "cis-write", "flash-read 1000", "flash-write 0000".
  std::vector<std::string> Ops(char drive) const { return OpLinesOf(machine.log.commands, drive); }

  emu::Machine machine;
  std::optional<RunOutcome> outcome;  // of the last Run
};

}  // namespace tk930s_test
