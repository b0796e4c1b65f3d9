// Running the built Linux program on a machine file, and reading what it
// left behind: its console output, the run log and the saved device state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace tk930s_test {

bool FileExists(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);

struct UpdaterRun {
  ProcessResult process;
  bool hasLog = false;
  nlohmann::json log;
};

struct Invocation {
  std::string machineFile;  // empty: the default machine
  std::vector<std::string> args;
  std::string input;
  std::string logPath;  // empty: no log
  std::string workingDirectory;
  int timeoutSeconds = 0;  // 0: the usual limit
};

// Environment variables to set (a value) or remove (nullopt), such as the
// locale's; the rest is inherited.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the updater (TK930S_UPDATER_PATH) with a time limit.
UpdaterRun RunUpdaterProgram(const Invocation& invocation, const Environment& env = {});

// One line per command of the log: transport, drive letter (or
// adapter:target:lun for ASPI), CDB in hex, direction, data length, and the
// data sent when a write carries at most 16 bytes.
std::vector<std::string> CommandLines(const nlohmann::json& log);

// One line per dialog: the name of its text (as DialogName gives it), its
// flags in hex and the answer.
std::vector<std::string> DialogLines(const nlohmann::json& log);

// The same line for one dialog: text bytes (code page 932), flags, answer.
std::string DialogLine(const std::string& text, uint32_t flags, int answer);

// Checks that every dialog has the updater's caption and no owner.
void ExpectCaptionsAndNoOwner(const nlohmann::json& log);

// Checks that the run gave back every handle, allocation, key and module.
void ExpectNothingOutstanding(const nlohmann::json& log);

std::string Hex(const uint8_t* bytes, size_t size);
std::string Hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& text);

// The 32 KiB the flash holds after an update with the built-in image.
std::vector<uint8_t> BuiltInFlashImage();

// The expected command lines of the bridge's commands, built from their
// documented layouts.
class CommandScript {
 public:
  // transport as logged; where: "E" or "1:0:0".
  CommandScript(std::string transport, std::string where)
      : transport_(std::move(transport)), where_(std::move(where)) {}

  CommandScript& Inquiry(uint8_t length, uint8_t lun = 0);
  CommandScript& RegisterWrite(uint32_t address, uint8_t value);
  CommandScript& RegisterReadF7();
  CommandScript& CisRead();
  // The backup at the start: two reads that agree.
  CommandScript& CisBackup() { return CisRead().CisRead(); }
  CommandScript& CisWrite();
  CommandScript& FlashRead(uint32_t offset);
  CommandScript& FlashWrite(uint32_t offset);
  CommandScript& FlashReadAll();   // eight 4 KiB reads from offset 0
  CommandScript& FlashWriteAll();  // eight 4 KiB writes from offset 0
  // Bridge access as the updater opens and closes it, for the value that
  // register 0x00F7 reads at that moment.
  CommandScript& OpenAccess(uint8_t f7);
  CommandScript& CloseAccess(uint8_t f7);
  CommandScript& Append(const CommandScript& other);

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  CommandScript& Add(const std::vector<uint8_t>& cdb, const char* dir, uint32_t length,
                     const std::vector<uint8_t>& data = {});
  std::string transport_;
  std::string where_;
  std::vector<std::string> lines_;
};

}  // namespace tk930s_test
