// Runs the update procedure in this process on an emulated machine built in
// code, the way the entry point runs it, and keeps what a user would see.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/updater.h"
#include "emulator/machine.h"

namespace tk930s_test {

// The caption every dialog of the updater carries.
inline constexpr char kDialogCaption[] = "Tavik TK930S Firmware Updater";

struct InProcessRun {
  std::string console;                // standard output of the run
  // RunUpdater's; empty when the process ended (by an interrupt held back)
  std::optional<RunOutcome> outcome;
  std::optional<RunReport> report;  // RunUpdater's whole report, once it returned
  // The code the run gave ExitProcess; else, for the whole program, what its
  // entry point returned, and for RunUpdater alone what the entry point
  // returns after every run (0).
  uint32_t exitStatus = 0;
  bool endedTheProcess = false;  // the run called ExitProcess
  std::exception_ptr thrown;     // what the run threw, other than the end of the process
};

// What the machine's ExitProcess does during the run.
enum class ProcessExit {
  EndsTheRun,       // it ends only the run; the code is kept in exitStatus
  EndsThisProcess,  // it ends this process as it would end the program, and
                    // standard output is left alone (death tests)
};

// RunUpdater with the drive-letter locator under a scope of machine, standard
// output caught (unless the exit ends this process). Any exception is caught and kept so that the console so far
// is not lost. Dialogs are answered by machine.dialogResponder (see
// AnswerDialogs in dialog_answers.h).
InProcessRun RunUpdaterInProcess(emu::Machine& machine, const RunRequest& request,
                                 ProcessExit exit = ProcessExit::EndsTheRun);

// The whole program as main runs it (ProgramMain with the program name and
// args), on machine with the drive-letter locator, otherwise as above. The
// outcome stays empty: the entry point does not return it.
InProcessRun RunProgramInProcess(emu::Machine& machine, const std::vector<std::string>& args,
                                 ProcessExit exit = ProcessExit::EndsTheRun);

// The name the dialog line gives text (its characters): no-drive,
// already-latest, file-not-found, file-too-small, file-too-big, advice,
// confirm, complete, failed-retry, failed, reconnect, the same followed by
// " (en)" for the English texts, or the text in hex.
std::string DialogName(const std::string& text);

// One line per dialog the machine showed (see DialogLine). Sets *wellFormed
// to false if any dialog lacks kDialogCaption or had an owner window.
std::vector<std::string> DialogLinesOf(const emu::Machine& machine, bool* wellFormed);

}  // namespace tk930s_test
