// The in-process run of the update procedure and the names of its dialogs.
#include "tests/support/in_process_run.h"

#include <optional>

#include "app/dialog_texts.h"
#include "app/windows/drive_letter_locator.h"
#include "app/program_main.h"
#include "tests/support/e2e_support.h"
#include "tests/support/stdout_capture.h"

namespace tk930s_test {

namespace {

// Thrown by the machine's ExitProcess while a run is in progress.
struct ProcessEnded {
  uint32_t code;
};

// Runs body(locator, run) under a scope of machine with the console caught
// and the end of the process handled as exit says.
template <typename Body>
InProcessRun RunCaught(emu::Machine& machine, ProcessExit exit, Body&& body) {
  emu::MachineScope scope(machine);
  auto previousExit = machine.exitProcess;
  if (exit == ProcessExit::EndsTheRun) {
    machine.exitProcess = [](uint32_t code) { throw ProcessEnded{code}; };
  }
  InProcessRun run;
  DriveLetterLocator locator;
  // A process that really ends leaves no capture file behind.
  std::optional<StdoutCapture> capture;
  if (exit == ProcessExit::EndsTheRun) capture.emplace();
  try {
    body(locator, run);
  } catch (const ProcessEnded& ended) {
    run.endedTheProcess = true;
    run.exitStatus = ended.code;
  } catch (...) {
    run.thrown = std::current_exception();
  }
  if (capture) run.console = capture->Text();
  machine.exitProcess = std::move(previousExit);
  return run;
}

}  // namespace

InProcessRun RunUpdaterInProcess(emu::Machine& machine, const RunRequest& request,
                                 ProcessExit exit) {
  return RunCaught(machine, exit, [&](ProductLocator& locator, InProcessRun& run) {
    // As the program runs it without options: the process ends by an
    // interrupt held back during the writes once the run returned.
    InterruptHold hold;
    RunContext context(request, hold);
    run.report = RunUpdater(context, locator);
    if (run.report->interruptHeld) EndHeldInterrupt(context);
    run.outcome = run.report->outcome;
  });
}

InProcessRun RunProgramInProcess(emu::Machine& machine, const std::vector<std::string>& args,
                                 ProcessExit exit) {
  std::vector<std::string> storage = args;
  storage.insert(storage.begin(), "tk930s-updater");
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return RunCaught(machine, exit, [&](ProductLocator& locator, InProcessRun& run) {
    run.exitStatus = static_cast<uint32_t>(
        ProgramMain(static_cast<int>(storage.size()), argv.data(), kWindowsProgram, locator));
  });
}

std::string DialogName(const std::string& text) {
  const std::pair<const DialogMessage*, const char*> names[] = {
      {&kTextNoUsableDrive, "no-drive"},
      {&kTextAlreadyLatest, "already-latest"},
      {&kTextFileNotFound, "file-not-found"},
      {&kTextFileTooSmall, "file-too-small"},
      {&kTextFileTooBig, "file-too-big"},
      {&kTextConnectionAdvice, "advice"},
      {&kTextConfirmUpdate, "confirm"},
      {&kTextUpdateComplete, "complete"},
      {&kTextUpdateFailedRetry, "failed-retry"},
      {&kTextReconnect, "reconnect"},
      {&kTextUpdateFailed, "failed"},
  };
  // A Japanese text by its name, an English one by its name and "(en)".
  for (const auto& entry : names) {
    if (text == entry.first->japanese.characters) return entry.second;
    if (text == entry.first->english.characters) return std::string(entry.second) + " (en)";
  }
  return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> DialogLinesOf(const emu::Machine& machine, bool* wellFormed) {
  std::vector<std::string> lines;
  for (const emu::DialogRecord& dialog : machine.log.dialogs) {
    lines.push_back(DialogLine(dialog.text, dialog.flags, dialog.answer));
    if (dialog.caption != kDialogCaption || dialog.hadOwner) *wellFormed = false;
  }
  return lines;
}

}  // namespace tk930s_test
