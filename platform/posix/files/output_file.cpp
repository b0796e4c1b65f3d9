// The output files on POSIX: open(2) with O_APPEND or O_EXCL, never
// following a link, and the time from the realtime clock.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

bool WriteOutputFile(OutputFile& file, const void* bytes, std::size_t size) {
  if (!file.IsOpen()) return false;
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(file.handle), next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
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
