// The output files on POSIX: open(2) with O_APPEND or O_EXCL, never
// following a link, where two paths lead by stat(2), and the time from the
// realtime clock.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

bool OpenOutputFile(const char* path, OutputFileMode mode, OutputFile* file, std::string* error) {
  // O_NONBLOCK keeps a FIFO from holding the open; it is refused below.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= mode == OutputFileMode::Append ? O_APPEND : O_EXCL;
  // The backup holds the product's identity: its owner's alone.
  const mode_t permissions = mode == OutputFileMode::Append ? 0644 : 0600;
  int fd;
  do {
    fd = open(path, flags, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "it is not a regular file";
    close(fd);
    return false;
  }
  const int fileFlags = fcntl(fd, F_GETFL);
  if (fileFlags >= 0) (void)fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
  file->handle = fd;
  return true;
}

bool OutputPathExists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

bool OutputPathIsFolder(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// Where a path leads: the file when it exists; else the nearest directory
// above it that exists and the rest of the path below that directory, as
// the file would be created there (directories that are missing are made
// as directories, so ".." within them goes back one name).
struct Whereabouts {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string below;  // empty: the file exists
};

Whereabouts Locate(const std::string& path) {
  Whereabouts where;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    where.known = true;
    where.device = info.st_dev;
    where.inode = info.st_ino;
    return where;
  }
  if (errno != ENOENT || path.empty()) return where;
  std::vector<std::string> missing;  // names below the existing directory, last first
  std::string directory = path;
  for (;;) {
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    const size_t slash = directory.rfind('/');
    missing.push_back(slash == std::string::npos ? directory : directory.substr(slash + 1));
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    if (::stat(directory.c_str(), &info) == 0) break;
    if (errno != ENOENT || directory == "." || directory == "/") return where;
  }
  std::vector<std::string> names;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (name->empty() || *name == ".") continue;
    if (*name == "..") {
      if (names.empty()) return where;  // above the existing directory: not followed
      names.pop_back();
      continue;
    }
    names.push_back(*name);
  }
  if (names.empty()) return where;
  for (const std::string& name : names) where.below += "/" + name;
  where.known = S_ISDIR(info.st_mode);
  where.device = info.st_dev;
  where.inode = info.st_ino;
  return where;
}

}  // namespace

bool NameTheSameFile(const char* first, const char* second) {
  const Whereabouts a = Locate(first);
  const Whereabouts b = Locate(second);
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.below == b.below;
}

bool WriteOutputFile(OutputFile& file, const void* bytes, std::size_t size, std::string* error) {
  if (!file.IsOpen()) {
    if (error != nullptr) *error = "it is not open";
    return false;
  }
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file.handle), next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (error != nullptr) *error = written < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool CloseOutputFile(OutputFile& file) {
  if (!file.IsOpen()) return true;
  const int fd = static_cast<int>(file.handle);
  file.handle = -1;
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  return close(fd) == 0 && synced;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
  char text[32] = "";
  if (gmtime_r(&now, &parts) == nullptr) return "unknown-time";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}
