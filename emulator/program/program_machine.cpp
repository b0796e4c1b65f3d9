// The Linux program's machine, installed before main runs. Placeholder: an
// empty NT machine until machine files land.
#include "emulator/machine.h"

namespace {

struct ProgramMachine {
  ProgramMachine() : scope(*new emu::Machine()) {}
  emu::MachineScope scope;
};

ProgramMachine g_programMachine;

}  // namespace
