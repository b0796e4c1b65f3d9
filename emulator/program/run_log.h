// The log of one run of the emulated program, written as JSON at exit when
// TK930S_EMULATED_LOG names a file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "emulator/machine.h"
#include "emulator/machine_file.h"

namespace emu {

// Commands that reached a target, dialogs, pauses, debugger output, what is
// still outstanding, and the final state of every product.
std::string RunLogJson(const Machine& machine, const MachineFileInfo& info);

// The files a machine reads and writes on the host: its machine file, the
// flash and CIS files it names and its state files, each with what it is
// ("the machine file").
std::vector<std::pair<std::string, std::string>> FilesOfTheMachine(const MachineFileInfo& info);

// Checks, before anything is opened or written, that the log path names none
// of the files the run reads or keeps its state in: the machine file, the
// flash and CIS files it names and every product's state files. The same
// file is the same device and inode, whatever the path (a hard link, "./",
// a link in a directory); a file not created yet is the same when it would
// be created under the same name in the same directory. Otherwise error
// says which file it is, as RunLogFile::Open words its errors.
bool CheckLogPath(const std::string& path, const MachineFileInfo& info, std::string* error);

// The log file, opened when the run starts so that a path that cannot take
// it is reported before anything is touched: a regular file, created when
// missing and never through a symbolic link; a directory, a FIFO or a
// device is refused, and opening never blocks.
class RunLogFile {
 public:
  RunLogFile() = default;
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Replaces the file's content with text.
  bool Write(const std::string& text, std::string* error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace emu
