// The files that keep a product's flash, CIS block and registers between
// runs: locked for the whole run, written through on every change, each save
// atomic, never written through a symbolic link. Also the bounded reading of
// the other files a machine names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"

namespace emu {

// The largest machine file that is read.
constexpr size_t kMaxMachineFileSize = 4 * 1024 * 1024;
// The largest registers state file that is read.
constexpr size_t kMaxRegistersFileSize = 64 * 1024;

// Reads a regular file of at most maxSize bytes. A directory, a device or a
// FIFO is refused before anything is read (opening never blocks). On failure
// reason says why, without the path.
bool ReadRegularFile(const std::string& path, size_t maxSize, std::vector<uint8_t>* bytes,
                     std::string* reason);

struct StatePaths {
  std::string flash;      // empty: the flash is not kept
  std::string cis;        // empty: the CIS block is not kept
  std::string registers;  // empty: the registers are not kept
};

// Checks a state path without opening it: when the file exists it must be a
// regular file and not a symbolic link. On failure reason says why.
bool CheckStatePath(const std::string& path, std::string* reason);

class StateFiles {
 public:
  enum class Key { Flash, Cis, Registers };
  static const char* KeyName(Key key);  // "flash", "cis", "registers"

  ~StateFiles();  // gives the locks back
  StateFiles(const StateFiles&) = delete;
  StateFiles& operator=(const StateFiles&) = delete;

  // Creates missing directories, checks each path (no symbolic link as the
  // file or its directory, no directory that others may write unless it is
  // sticky), takes an exclusive lock beside each file (waiting for another
  // run when wait is true, else failing at once) and loads the files that
  // exist into bridge. On failure nothing is kept locked, failedKey names the
  // path and error says why.
  static std::unique_ptr<StateFiles> Open(const StatePaths& paths, Tk930sBridge& bridge, bool wait,
                                          Key* failedKey, std::string* error);

  // Writes the files that did not exist when they were opened, with the
  // bridge's content: the state of a product that has not run before.
  bool CreateMissing(const Tk930sBridge& bridge, Key* failedKey, std::string* error);

  // Saves what op changed (a flash, CIS or register write); other
  // operations and areas without a file save nothing. Atomic: a new file in
  // the same directory, flushed to the disk, renamed over the old one.
  bool Save(BridgeOp op, const Tk930sBridge& bridge, std::string* error);

 private:
  struct File {
    std::string path;
    std::string name;  // within the directory
    int dirFd = -1;
    int lockFd = -1;
    bool missing = false;  // did not exist when it was opened
  };
  StateFiles() = default;
  bool OpenOne(Key key, const std::string& path, bool wait, Tk930sBridge& bridge, std::string* error);
  bool Write(const File& file, const std::vector<uint8_t>& bytes, std::string* error) const;
  File& Of(Key key);

  File files_[3];
};

}  // namespace emu
