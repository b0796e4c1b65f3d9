// Machine files: an emulated machine described in JSON (see
// docs/machine-file.md), and the device state that a run saves back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"

namespace emu {

// A product of the machine and the files that keep its state between runs.
struct ProductState {
  char letter = 0;
  std::shared_ptr<Tk930sBridge> bridge;
  std::string flashPath;  // empty: the flash is not saved
  std::string cisPath;    // empty: the CIS block is not saved
};

struct MachineFileInfo {
  std::string path;  // the machine file, as named; empty for a built-in machine
  std::vector<ProductState> products;  // in file order
};

// Reads and checks a machine file and builds its machine. Relative paths in
// the file resolve against the file's directory; state files that exist are
// loaded over the described flash and CIS. On any fault nothing is returned
// and error names the file and the place: a JSON pointer, or the line and
// column of a syntax error.
std::unique_ptr<Machine> LoadMachineFile(const std::string& path, MachineFileInfo* info,
                                         std::string* error);

// The same from text; name stands for the file in messages and baseDir is
// where relative paths start.
std::unique_ptr<Machine> ParseMachineText(const std::string& text, const std::string& name,
                                          const std::string& baseDir, MachineFileInfo* info,
                                          std::string* error);

// The products of a machine built in code (the bridges behind its drive
// letters and ASPI addresses), without state files.
MachineFileInfo DescribeProducts(const Machine& machine);

// Writes the flash and CIS of every product that has state files. Stops at
// the first failure.
bool SaveProductState(const MachineFileInfo& info, std::string* error);

}  // namespace emu
