// Machine files: an emulated machine described in JSON (see
// docs/machine-file.md), and the device state that a run saves back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "emulator/state_files.h"

namespace emu {

// A product of the machine and the files that keep its state between runs.
struct ProductState {
  char letter = 0;
  std::shared_ptr<Tk930sBridge> bridge;
  StatePaths paths;       // empty paths: that part is not kept
  std::string statePlace;  // JSON pointer of the product's "state" entry
};

// A file that the machine file names and that is read to build the machine.
struct InputFile {
  std::string path;   // as it is opened (relative paths resolved)
  std::string place;  // JSON pointer of the key that names it
};

struct MachineFileInfo {
  std::string path;  // the machine file, as named; empty for a built-in machine
  std::vector<ProductState> products;  // in file order
  std::vector<InputFile> inputFiles;   // flash and CIS files, in file order
};

// How saved state is held while a machine runs.
struct StateOptions {
  // Another run holds the state: wait for it to end (true) or fail at once.
  bool waitForLock = false;
  // Called with the message when a write of the product cannot be saved; the
  // product is gone from then on. The emulated program stops here with exit
  // status 2.
  std::function<void(const std::string& error)> onSaveFailure;
  // Called by LoadMachineFile once the file is read and its machine built,
  // before any state file is opened or written; false (with error set)
  // ends the load there.
  std::function<bool(const MachineFileInfo& info, std::string* error)> beforeState;
};

// The deepest nesting of arrays and objects that a machine file may have
// (the top-level object is level 1); the format's deepest entry, a flash
// patch, is at level 6.
constexpr size_t kMaxMachineFileNesting = 64;

// Reads and checks a machine file (a regular file of at most 4 MiB), builds
// its machine and attaches its saved state (AttachProductState). Relative
// paths in the file resolve against the file's directory. On any fault
// nothing is returned and error names the file and the place: a JSON
// pointer, or the line and column of a syntax error.
std::unique_ptr<Machine> LoadMachineFile(const std::string& path, MachineFileInfo* info,
                                         std::string* error, const StateOptions& options = {});

// The same from text, without attaching saved state (no state file is opened
// or locked); name stands for the file in messages and baseDir is where
// relative paths start.
std::unique_ptr<Machine> ParseMachineText(const std::string& text, const std::string& name,
                                          const std::string& baseDir, MachineFileInfo* info,
                                          std::string* error);

// Locks the state files of every product for as long as its bridge lives,
// loads those that exist over the described flash, CIS and registers, writes
// those that do not, and from then on saves every write that changes them
// before it is answered (Tk930sBridge::persist). On failure nothing stays
// locked and error names the machine file and the place.
bool AttachProductState(const MachineFileInfo& info, const StateOptions& options, std::string* error);

// The products of a machine built in code (the bridges behind its drive
// letters and ASPI addresses), without state files.
MachineFileInfo DescribeProducts(const Machine& machine);

}  // namespace emu
