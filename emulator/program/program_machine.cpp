// The Linux program's machine: installed before main runs, from the machine
// file that TK930S_EMULATED_MACHINE names or the built-in default machine.
// At exit the products' state is saved where the file says and, when
// TK930S_EMULATED_LOG names a file, the run's log is written there.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/machine.h"
#include "emulator/machine_file.h"
#include "emulator/program/run_log.h"
#include "emulator/program/terminal_dialog.h"
#include "emulator/standard_machines.h"

namespace {

struct Program {
  emu::Machine* machine = nullptr;
  emu::MachineScope* scope = nullptr;
  emu::MachineFileInfo info;
  std::string logPath;
};

// Never destroyed: the product's own exit hook closes its device channel on
// this machine, and that hook may run after static destructors.
Program& TheProgram() {
  static Program* program = new Program();
  return *program;
}

void SaveAtExit() {
  Program& program = TheProgram();
  std::string error;
  if (!emu::SaveProductState(program.info, &error)) {
    std::fprintf(stderr, "tk930s-updater: %s\n", error.c_str());
  }
  if (!program.logPath.empty() &&
      !emu::WriteRunLog(program.logPath, *program.machine, program.info, &error)) {
    std::fprintf(stderr, "tk930s-updater: %s\n", error.c_str());
  }
}

struct Installer {
  Installer() {
    Program& program = TheProgram();
    const char* file = std::getenv("TK930S_EMULATED_MACHINE");
    if (file != nullptr && *file != '\0') {
      std::string error;
      std::unique_ptr<emu::Machine> loaded = emu::LoadMachineFile(file, &program.info, &error);
      if (!loaded) {
        // Nothing has run yet and nothing may: no device is touched.
        std::fprintf(stderr, "tk930s-updater: %s\n", error.c_str());
        std::fflush(stderr);
        std::_Exit(2);
      }
      program.machine = loaded.release();
    } else {
      program.machine = new emu::Machine();
      emu::BuildDefaultMachine(*program.machine);
      program.info = emu::DescribeProducts(*program.machine);
    }
    if (const char* log = std::getenv("TK930S_EMULATED_LOG")) program.logPath = log;
    program.machine->dialogResponder = [](const emu::DialogRecord& dialog) {
      return emu::AnswerOnTerminal(dialog, stdin, stderr);
    };
    program.scope = new emu::MachineScope(*program.machine);  // for the life of the process
    // Registered before any other static initialiser runs, so it runs after
    // every exit hook of the product, the device channel's included.
    std::atexit(SaveAtExit);
  }
};

// Runs first among the static initialisers.
__attribute__((init_priority(101))) Installer g_installer;

}  // namespace
