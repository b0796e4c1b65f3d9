// The log of one run of the Linux program, written as JSON at exit when
// TK930S_EMULATED_LOG names a file.
#pragma once

#include <string>

#include "emulator/machine.h"
#include "emulator/machine_file.h"

namespace emu {

// Commands that reached a target, dialogs, pauses, debugger output, what is
// still outstanding, and the final state of every product.
std::string RunLogJson(const Machine& machine, const MachineFileInfo& info);

bool WriteRunLog(const std::string& path, const Machine& machine, const MachineFileInfo& info,
                 std::string* error);

}  // namespace emu
