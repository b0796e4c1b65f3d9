// The host's files behind the emulated file functions: open, type, read.
#include "emulator/windows/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host_files {

// On success the caller owns the descriptor and *error is left as it was.
int OpenFileForReading(LPCSTR name, DWORD access, DWORD disposition, DWORD* error) {
  if (name == nullptr || disposition != OPEN_EXISTING || access != GENERIC_READ) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // errno is saved before close can overwrite it. A file that opened but is refused counts as
    // EISDIR, which ends up as ERROR_ACCESS_DENIED below.
    const int failure = fd < 0 ? errno : EISDIR;
    if (fd >= 0) close(fd);
    *error = failure == ENOENT    ? ERROR_FILE_NOT_FOUND
             : failure == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                  : ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

DWORD FileTypeOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(info.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL ReadUpTo(int fd, void* buffer, DWORD toRead, DWORD* read, DWORD* error) {
  DWORD total = 0;
  while (total < toRead) {
    // One read may deliver less than was asked for, so each round continues behind the bytes
    // already stored. With toRead = 10 and a first read of 4, the next one asks for 6 bytes at
    // buffer + 4.
    const ssize_t got = ::read(fd, static_cast<char*>(buffer) + total, toRead - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *read = total;
      *error = ERROR_GEN_FAILURE;
      return FALSE;
    }
    // The end of the file counts as success; the caller recognises it by *read being smaller than
    // toRead, or 0.
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  *read = total;
  return TRUE;
}

}  // namespace host_files
