// The run log: its JSON text, and the file it is written to.
#include "emulator/program/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/windows/cp932_characters.h"
#include "platform/output_file.h"

namespace emu {

namespace {

using nlohmann::json;

// A run's records are turned into JSON text here, and the file that receives it is checked, opened
// and written. RunLogJson collects commands, dialogs and products through one converter each, with
// byte data as hex from HexOf. CheckLogPath compares where paths lead, using Locate and SamePlace,
// and belongs before Open, which may create the file. Open leaves existing content alone; Write
// replaces it when the run ends.
template <typename Bytes>
std::string HexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High half first: 0x3C gives '3', then 'C'.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string VersionText(const std::array<uint8_t, 4>& version) {
  char text[24];
  std::snprintf(text, sizeof text, "%x.%x.%x.%x", version[0], version[1], version[2], version[3]);
  return text;
}

json Command(const CommandLogEntry& entry) {
  json out;
  out["transport"] = entry.transport;
  // Drive 0 means no letter; it becomes an empty string rather than a string holding a NUL
  // character.
  out["drive"] = entry.drive != 0 ? std::string(1, entry.drive) : std::string();
  out["adapter"] = entry.adapter;
  out["target"] = entry.target;
  out["lun"] = entry.lun;
  out["cdb"] = HexOf(entry.cdb);
  out["dir"] = ToString(entry.dir);
  out["dataLength"] = entry.dataLength;
  // The key is present only for commands that send data, so readers of the log must not expect it
  // in every entry.
  if (entry.dir == DataDir::Out) out["dataOut"] = HexOf(entry.dataOut);
  out["timeoutSeconds"] = entry.timeoutSeconds;
  out["delivered"] = entry.reply.delivered;
  out["status"] = entry.reply.status;
  out["sense"] = HexOf(entry.reply.sense);
  return out;
}

json Dialog(const DialogRecord& dialog) {
  json out;
  // The characters the box was given, and as code page 932 bytes: for the
  // Japanese texts the bytes the program has always shown, for the English
  // ones (ASCII) their own bytes.
  out["text"] = dialog.text;
  out["textHex"] = HexOf(host_platform::Utf8ToCp932(dialog.text));
  out["caption"] = dialog.caption;
  out["flags"] = dialog.flags;
  out["hadOwner"] = dialog.hadOwner;
  out["answer"] = dialog.answer;
  return out;
}

json Product(const ProductState& product) {
  // The bridge is read at the time of the call, so the log shows the state it has then, not the
  // one it started with.
  const Tk930sBridge& bridge = *product.bridge;
  json out;
  out["letter"] = product.letter != 0 ? std::string(1, product.letter) : std::string();
  out["flashVersion"] = VersionText(bridge.FlashVersion());
  // Starts as an object so that a bridge without registers logs {} and not null.
  json registers = json::object();
  for (const auto& reg : bridge.registers) {
    char name[16];
    // Four digits are a minimum, not a limit: 5 becomes "0x0005" and 0x12345 keeps all five
    // digits.
    std::snprintf(name, sizeof name, "0x%04X", reg.first);
    registers[name] = reg.second;
  }
  out["registers"] = registers;
  out["cis"] = HexOf(bridge.cis);
  out["flash"] = HexOf(bridge.flash);
  out["gone"] = bridge.gone;
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FilesOfTheMachine(const MachineFileInfo& info) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!info.path.empty()) files.emplace_back(info.path, "the machine file");
  for (const InputFile& input : info.inputFiles) {
    files.emplace_back(input.path, "the file named at " + input.place);
  }
  for (const ProductState& product : info.products) {
    const std::pair<const char*, const std::string*> state[] = {
        {"flash", &product.paths.flash}, {"cis", &product.paths.cis}, {"registers", &product.paths.registers}};
    for (const auto& [key, statePath] : state) {
      if (!statePath->empty()) {
        files.emplace_back(*statePath, "the state file named at " + product.statePlace + "/" + key);
      }
    }
  }
  return files;
}

bool CheckLogPath(const std::string& path, const MachineFileInfo& info, std::string* error) {
  for (const auto& [filePath, what] : FilesOfTheMachine(info)) {
    if (NameTheSameFile(path.c_str(), filePath.c_str())) {
      if (error) *error = "cannot write the log '" + path + "': it is " + what;
      return false;
    }
  }
  return true;
}

std::string RunLogJson(const Machine& machine, const MachineFileInfo& info) {
  json log;
  log["machineFile"] = info.path;
  // An explicit array, so that a run without commands logs [] and not null; dialogs and products
  // do the same.
  json commands = json::array();
  for (const CommandLogEntry& entry : machine.log.commands) commands.push_back(Command(entry));
  log["commands"] = commands;
  json dialogs = json::array();
  for (const DialogRecord& dialog : machine.log.dialogs) dialogs.push_back(Dialog(dialog));
  log["dialogs"] = dialogs;
  log["pauses"] = machine.log.pauses;
  log["debugOutput"] = machine.log.debugOutput;
  log["clockMs"] = machine.clockMs;
  const Outstanding left = machine.Leftovers();
  log["outstanding"] = {{"handles", left.handles},
                        {"virtualAllocations", left.virtualAllocations},
                        {"heapAllocations", left.heapAllocations},
                        {"registryKeys", left.registryKeys},
                        {"modules", left.modules}};
  json products = json::array();
  for (const ProductState& product : info.products) products.push_back(Product(product));
  log["products"] = products;
  // Indents by one space and keeps non-ASCII characters as they are. Invalid UTF-8 is replaced;
  // the default handler would throw, and an exception leaving the exit handler that calls this
  // would terminate the process.
  return log.dump(1, ' ', false, json::error_handler_t::replace);
}

RunLogFile::~RunLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLogFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  // Without O_TRUNC an earlier log survives until Write. O_NONBLOCK makes a FIFO without a reader
  // fail at once instead of waiting for one, and O_NOFOLLOW turns a link as the last name into
  // ELOOP.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  std::string reason;
  struct stat info {};
  if (fd_ < 0) {
    reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
  } else if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "it is not a regular file";
    ::close(fd_);
    // Makes IsOpen false and keeps the destructor from closing the same descriptor again.
    fd_ = -1;
  }
  if (fd_ < 0 && error) *error = "cannot write the log '" + path + "': " + reason;
  return fd_ >= 0;
}

bool RunLogFile::Write(const std::string& text, std::string* error) {
  // Truncating does not move the file offset, so the rewind is needed too; otherwise a second
  // Write would start past the end and leave a gap of zero bytes.
  bool written = fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  for (size_t done = 0; written && done < text.size();) {
    // write may take only part of the text: if 4096 of 10000 bytes go out, the next turn continues
    // at byte 4096.
    const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  if (!written && error) *error = "cannot write the log '" + path_ + "': " + std::strerror(errno);
  return written;
}

}  // namespace emu
