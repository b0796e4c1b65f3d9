// The emulated program's machine, loaded before main runs, and the host
// files it reads and writes behind the program.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace emu {

// The machine file, the files it names, the saved state files and the run
// log of the emulated program's machine, each with what it is ("the machine
// file"): the files the program's options write must be none of them.
std::vector<std::pair<std::string, std::string>> EmulatedProgramFiles();

}  // namespace emu
