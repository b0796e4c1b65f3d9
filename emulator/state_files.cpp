// State files: opened relative to a directory descriptor taken without
// following links, locked with flock on a lock file beside each, and
// replaced by rename, so that a reader sees the old state or the new one.
#include "emulator/state_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace emu {

namespace {

std::string Errno() { return std::strerror(errno); }

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// Creates the directories above a file that are missing, writable by their
// owner only (whatever the umask), so that they pass the check below.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Reads an opened descriptor that must be a regular file of at most maxSize.
bool ReadDescriptor(int fd, size_t maxSize, std::vector<uint8_t>* bytes, std::string* reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *reason = Errno();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *reason = "is not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > maxSize) {
    *reason = "is larger than " + std::to_string(maxSize) + " bytes";
    return false;
  }
  bytes->clear();
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = "cannot be read: " + Errno();
      return false;
    }
    if (got == 0) return true;
    // The file may grow while it is read: stop at the bound all the same.
    if (bytes->size() + static_cast<size_t>(got) > maxSize) {
      *reason = "is larger than " + std::to_string(maxSize) + " bytes";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
}

bool ReadRegularAt(int dirFd, const std::string& name, size_t maxSize, std::vector<uint8_t>* bytes,
                   std::string* reason) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *reason = errno == ELOOP ? "is a symbolic link" : "cannot be read: " + Errno();
    return false;
  }
  const bool read = ReadDescriptor(fd, maxSize, bytes, reason);
  ::close(fd);
  return read;
}

std::vector<uint8_t> RegistersText(const Tk930sBridge& bridge) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& reg : bridge.registers) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X", reg.first);
    object[name] = reg.second;
  }
  const std::string text = object.dump(1) + "\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A register's name in the registers file: "0x" and hexadecimal digits, as
// RegistersText writes it (no sign, no blank), of at most 0xFFFFFFFF.
bool RegisterAddress(const std::string& key, uint32_t* address) {
  if (key.size() < 3 || key[0] != '0' || key[1] != 'x') return false;
  uint32_t value = 0;
  for (size_t i = 2; i < key.size(); ++i) {
    const char c = key[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    if (value > 0x0FFFFFFF) return false;
    value = value << 4 | digit;
  }
  *address = value;
  return true;
}

// The registers file as RegistersText writes it: an object of "0x...":
// byte pairs, each register once.
bool ParseRegisters(const std::vector<uint8_t>& bytes, std::map<uint32_t, uint8_t>* registers,
                    std::string* reason) {
  nlohmann::json object;
  // The parser keeps the last of two equal keys; the callback sees each.
  std::string repeated;
  std::set<std::string> keys;
  const auto noteKey = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && repeated.empty() &&
        !keys.insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  try {
    object = nlohmann::json::parse(bytes.begin(), bytes.end(), noteKey);
  } catch (const nlohmann::json::exception&) {
    *reason = "is not a registers file: not JSON";
    return false;
  }
  if (!object.is_object()) {
    *reason = "is not a registers file: not an object";
    return false;
  }
  if (!repeated.empty()) {
    *reason = "is not a registers file: \"" + repeated + "\" is given twice";
    return false;
  }
  std::map<uint32_t, uint8_t> parsed;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    uint32_t address = 0;
    if (!RegisterAddress(key, &address) || !it.value().is_number_unsigned() ||
        it.value().get<uint64_t>() > 0xFF) {
      *reason = "is not a registers file: bad entry \"" + key + "\"";
      return false;
    }
    // "0x3CF" and "0x03CF" name the same register.
    if (!parsed.emplace(address, static_cast<uint8_t>(it.value().get<uint64_t>())).second) {
      *reason = "is not a registers file: \"" + key + "\" names a register given before";
      return false;
    }
  }
  *registers = std::move(parsed);
  return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxSize, std::vector<uint8_t>* bytes,
                     std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = "cannot be read: " + Errno();
    return false;
  }
  const bool read = ReadDescriptor(fd, maxSize, bytes, reason);
  ::close(fd);
  return read;
}

bool CheckStatePath(const std::string& path, std::string* reason) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      *reason = "is a symbolic link";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      *reason = "is not a regular file";
      return false;
    }
  }
  std::string dir;
  std::string name;
  SplitPath(path, &dir, &name);
  if (name.empty() || name == "." || name == "..") {
    *reason = "does not name a file";
    return false;
  }
  return true;  // a missing file is created when the run starts
}

const char* StateFiles::KeyName(Key key) {
  switch (key) {
    case Key::Flash:
      return "flash";
    case Key::Cis:
      return "cis";
    case Key::Registers:
      return "registers";
  }
  return "?";
}

StateFiles::~StateFiles() {
  for (File& file : files_) {
    if (file.lockFd >= 0) ::close(file.lockFd);
    if (file.dirFd >= 0) ::close(file.dirFd);
  }
}

StateFiles::File& StateFiles::Of(Key key) { return files_[static_cast<int>(key)]; }

std::unique_ptr<StateFiles> StateFiles::Open(const StatePaths& paths, Tk930sBridge& bridge, bool wait,
                                             Key* failedKey, std::string* error) {
  std::unique_ptr<StateFiles> files(new StateFiles());
  const std::pair<Key, const std::string*> wanted[] = {
      {Key::Flash, &paths.flash}, {Key::Cis, &paths.cis}, {Key::Registers, &paths.registers}};
  for (const auto& [key, path] : wanted) {
    if (path->empty()) continue;
    if (!files->OpenOne(key, *path, wait, bridge, error)) {
      if (failedKey != nullptr) *failedKey = key;
      return nullptr;  // the destructor gives back the locks taken so far
    }
  }
  return files;
}

bool StateFiles::OpenOne(Key key, const std::string& path, bool wait, Tk930sBridge& bridge,
                         std::string* error) {
  File& file = Of(key);
  file.path = path;
  std::string dir;
  SplitPath(path, &dir, &file.name);
  const std::string quoted = "state file \"" + path + "\"";
  std::string reason;
  if (!CheckStatePath(path, &reason)) {
    *error = quoted + " " + reason;
    return false;
  }
  MakeParents(path);
  file.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file.dirFd < 0) {
    // Linux answers ENOTDIR, not ELOOP, for a link opened as a directory.
    const std::string why = Errno();
    struct stat link {};
    const bool isLink = errno == ELOOP || (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    *error = isLink ? quoted + ": its directory \"" + dir + "\" is a symbolic link"
                    : quoted + ": cannot open its directory \"" + dir + "\": " + why;
    return false;
  }
  struct stat info {};
  if (::fstat(file.dirFd, &info) != 0 || ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))) {
    *error = quoted + ": its directory \"" + dir +
             "\" may be written by other users and is not sticky; keep state in a directory of your own";
    return false;
  }

  // The lock lives in a file of its own: the state file is replaced by each
  // save, and a lock on the replaced file would guard nothing.
  const std::string lockName = file.name + ".lock";
  file.lockFd = ::openat(file.dirFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (file.lockFd < 0 || ::fstat(file.lockFd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = quoted + ": cannot use its lock file \"" + lockName + "\": " +
             (file.lockFd < 0 && errno == ELOOP ? std::string("it is a symbolic link")
                                                : file.lockFd < 0 ? Errno() : "not a regular file");
    return false;
  }
  while (::flock(file.lockFd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    *error = errno == EWOULDBLOCK ? quoted + " is in use by another run; try again when it has ended"
                                  : quoted + ": cannot be locked: " + Errno();
    return false;
  }

  struct stat existing {};
  if (::fstatat(file.dirFd, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    file.missing = true;
    return true;
  }
  const size_t exact = key == Key::Flash ? kBridgeFlashSize : key == Key::Cis ? kBridgeCisSize : 0;
  std::vector<uint8_t> bytes;
  if (!ReadRegularAt(file.dirFd, file.name, exact != 0 ? exact : kMaxRegistersFileSize, &bytes, &reason)) {
    *error = quoted + " " + reason;
    return false;
  }
  if (key == Key::Registers) {
    if (!ParseRegisters(bytes, &bridge.registers, &reason)) {
      *error = quoted + " " + reason;
      return false;
    }
    return true;
  }
  if (bytes.size() != exact) {
    *error = quoted + " holds " + std::to_string(bytes.size()) + " bytes; it must hold exactly " +
             std::to_string(exact);
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), key == Key::Flash ? bridge.flash.begin() : bridge.cis.begin());
  return true;
}

bool StateFiles::CreateMissing(const Tk930sBridge& bridge, Key* failedKey, std::string* error) {
  const std::pair<Key, BridgeOp> parts[] = {
      {Key::Flash, BridgeOp::FlashWrite}, {Key::Cis, BridgeOp::CisWrite}, {Key::Registers, BridgeOp::RegisterWrite}};
  for (const auto& [key, op] : parts) {
    if (!Of(key).missing) continue;
    if (!Save(op, bridge, error)) {
      if (failedKey != nullptr) *failedKey = key;
      return false;
    }
    Of(key).missing = false;
  }
  return true;
}

bool StateFiles::Save(BridgeOp op, const Tk930sBridge& bridge, std::string* error) {
  switch (op) {
    case BridgeOp::FlashWrite:
      return Of(Key::Flash).dirFd < 0 ||
             Write(Of(Key::Flash), std::vector<uint8_t>(bridge.flash.begin(), bridge.flash.end()), error);
    case BridgeOp::CisWrite:
      return Of(Key::Cis).dirFd < 0 ||
             Write(Of(Key::Cis), std::vector<uint8_t>(bridge.cis.begin(), bridge.cis.end()), error);
    case BridgeOp::RegisterWrite:
      return Of(Key::Registers).dirFd < 0 || Write(Of(Key::Registers), RegistersText(bridge), error);
    default:
      return true;
  }
}

bool StateFiles::Write(const File& file, const std::vector<uint8_t>& bytes, std::string* error) const {
  // One name per state file: the lock keeps every other run away from it,
  // and a copy left by a killed run is removed first.
  const std::string temporary = "." + file.name + ".new";
  const char* step = "cannot create";
  ::unlinkat(file.dirFd, temporary.c_str(), 0);
  const int fd = ::openat(file.dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  size_t done = 0;
  while (written && done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      step = "cannot write";
      written = false;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (written && ::fsync(fd) != 0) {
    step = "cannot flush";
    written = false;
  }
  const int savedErrno = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    step = "cannot write";
    written = false;
  } else {
    errno = savedErrno;
  }
  if (written && ::renameat(file.dirFd, temporary.c_str(), file.dirFd, file.name.c_str()) != 0) {
    step = "cannot replace";
    written = false;
  }
  if (!written) {
    const std::string why = Errno();
    ::unlinkat(file.dirFd, temporary.c_str(), 0);
    *error = std::string(step) + " state file \"" + file.path + "\": " + why;
    return false;
  }
  ::fsync(file.dirFd);  // the rename itself reaches the disk
  return true;
}

}  // namespace emu
