// The emulated program's machine: installed before main runs, from the machine
// file that TK930S_EMULATED_MACHINE names or the built-in default machine.
// Saved state is written through while the program runs (a save that fails,
// also past the file size limit, stops it with exit status 2); at exit, when
// TK930S_EMULATED_LOG names a file, the run's log is written there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/machine.h"
#include "emulator/machine_file.h"
#include "emulator/program/program_machine.h"
#include "emulator/program/run_log.h"
#include "emulator/standard_machines.h"
#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/common/standard_streams.h"
#include "platform/posix/common/terminal_dialog.h"
#include "win32/windows_api.h"

namespace {

struct Program {
  emu::Machine* machine = nullptr;
  emu::MachineFileInfo info;
  emu::RunLogFile log;
  std::string logPath;  // TK930S_EMULATED_LOG, when set
};

// Never destroyed: the run log is written at exit, which may come after
// static destructors, and the machine must still be there for it.
Program& TheProgram() {
  static Program* program = new Program();
  return *program;
}

[[noreturn]] void Stop(const std::string& error) {
  std::fprintf(stderr, "tk930s-updater-emulated: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

void WriteLogAtExit() {
  Program& program = TheProgram();
  std::string error;
  if (program.log.IsOpen() &&
      !program.log.Write(emu::RunLogJson(*program.machine, program.info) + "\n", &error)) {
    std::fprintf(stderr, "tk930s-updater-emulated: %s\n", error.c_str());
  }
}

struct Installer {
  Installer() {
    // Before any file is opened or written: no state file or lock takes a
    // standard stream's number, and output nobody reads (or a state file
    // past the size limit) fails instead of ending the process.
    posix_platform::IgnoreOutputSignals();
    if (!posix_platform::OpenClosedStandardStreams()) {
      Stop("a standard stream is closed and /dev/null cannot be opened");
    }
    Program& program = TheProgram();
    const char* file = std::getenv("TK930S_EMULATED_MACHINE");
    const char* log = std::getenv("TK930S_EMULATED_LOG");
    const bool logged = log != nullptr && *log != '\0';
    std::string error;
    if (file != nullptr && *file != '\0') {
      emu::StateOptions options;
      // A log over the machine file, a file it names or a state file would
      // replace it at exit: refused before any state file is written.
      if (logged) {
        options.beforeState = [log](const emu::MachineFileInfo& info, std::string* why) {
          return emu::CheckLogPath(log, info, why);
        };
      }
      // A write the product acknowledged must be kept; when it cannot be,
      // the product is lost as a device that is gone would be, and the run
      // stops before the write is answered.
      options.onSaveFailure = [](const std::string& why) {
        Stop(why + "; the product's state is lost, the run stops");
      };
      std::unique_ptr<emu::Machine> loaded = emu::LoadMachineFile(file, &program.info, &error, options);
      // Nothing has run yet and nothing may: no device is touched.
      if (!loaded) Stop(error);
      program.machine = loaded.release();
    } else {
      program.machine = new emu::Machine();
      emu::BuildDefaultMachine(*program.machine);
      program.info = emu::DescribeProducts(*program.machine);
    }
    if (logged && !program.log.Open(log, &error)) Stop(error);
    if (logged) program.logPath = log;
    // Message boxes on the terminal: the characters they are given.
    program.machine->dialogResponder = [](const emu::DialogRecord& dialog) {
      if ((dialog.flags & 0x0F) != MB_YESNO) {
        posix_platform::ShowOnTerminal(dialog.caption, dialog.text, stderr);
        return IDOK;
      }
      return posix_platform::AskOnTerminal(dialog.caption, dialog.text, stdin, stderr) ? IDYES : IDNO;
    };
    // Standard error is the emulated Windows' console when it is a terminal.
    program.machine->standardErrorIsConsole = ::isatty(STDERR_FILENO) == 1;
    emu::SetProcessMachine(*program.machine);  // for the life of the process
    // Registered before any other static initialiser runs, so it runs after
    // every other exit hook.
    std::atexit(WriteLogAtExit);
  }
};

// Runs first among the static initialisers.
__attribute__((init_priority(101))) Installer g_installer;

}  // namespace

namespace emu {

std::vector<std::pair<std::string, std::string>> EmulatedProgramFiles() {
  const Program& program = TheProgram();
  std::vector<std::pair<std::string, std::string>> files = FilesOfTheMachine(program.info);
  if (!program.logPath.empty()) files.emplace_back(program.logPath, "the emulated machine's run log");
  return files;
}

}  // namespace emu
