// The POSIX side of reading a disk file: open, fstat and read. Only a
// regular file is a disk file.
#include "platform/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

struct DiskFile {
  int fd;
};

DiskFile* OpenDiskFile(const char* path) {
  if (path == nullptr) return nullptr;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a
  // file is refused below anyway.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  DiskFile* file = nullptr;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) file = new (std::nothrow) DiskFile{fd};
  if (file == nullptr) close(fd);
  return file;
}

bool ReadDiskFile(DiskFile* file, void* buffer, uint32_t size, uint32_t* got) {
  // Up to size bytes or to the end of the file, as Windows reads a disk
  // file; a signal that interrupts a read does not end it.
  uint32_t total = 0;
  while (total < size) {
    const ssize_t part = read(file->fd, static_cast<char*>(buffer) + total, size - total);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      *got = total;
      return false;
    }
    if (part == 0) break;
    total += static_cast<uint32_t>(part);
  }
  *got = total;
  return true;
}

void CloseDiskFile(DiskFile* file) {
  close(file->fd);
  delete file;
}
