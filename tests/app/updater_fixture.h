// A machine built in code for runs of the update procedure in this process,
// and what reached the machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/updater.h"
#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "emulator/standard_machines.h"
#include "win32/windows_api.h"
#include "tests/support/command_log.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/e2e_support.h"
#include "tests/support/in_process_run.h"

namespace tk930s_test {

class UpdaterRunTest : public ::testing::Test {
 protected:
  // Runs RunUpdater in mode (with imagePath, when given, as mode C's file)
  // and returns its console output; its outcome is kept in outcome.
  // Questions take the given answers in order (IDNO once they run out); OK
  // boxes answer IDOK.
  std::string Run(RunMode mode, std::vector<int> questionAnswers = {},
                  std::optional<std::string> imagePath = std::nullopt) {
    AnswerDialogs(machine, DialogAnswers(std::move(questionAnswers)));
    last = RunUpdaterInProcess(machine, RunRequest{mode, std::move(imagePath)});
    outcome = last.outcome;
    if (last.thrown) std::rethrow_exception(last.thrown);
    EXPECT_FALSE(last.endedTheProcess) << "exit code " << last.exitStatus;
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
    return last.console;
  }

  std::vector<std::string> Dialogs() const {
    bool wellFormed = true;
    std::vector<std::string> lines = DialogLinesOf(machine, &wellFormed);
    EXPECT_TRUE(wellFormed) << "a dialog without the updater's caption, or with an owner";
    return lines;
  }

  // The bridge commands that reached a drive letter, one short line each:
  // "inquiry 56", "register-write 03CF=00", "register-read 00F7", "cis-read",
  // "cis-write", "flash-read 1000", "flash-write 0000".
  std::vector<std::string> Ops(char drive) const { return OpLinesOf(machine.log.commands, drive); }

  emu::Machine machine;
  std::optional<RunOutcome> outcome;  // of the last Run
  InProcessRun last;                  // the last Run
};

}  // namespace tk930s_test
