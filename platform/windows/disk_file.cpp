// The Windows side of reading a disk file: CreateFileA, GetFileType and
// ReadFile; a DiskFile pointer is the file's handle.
#include "platform/disk_file.h"

#include "win32/windows_api.h"

namespace {

HANDLE HandleOf(DiskFile* file) { return static_cast<HANDLE>(file); }

}  // namespace

DiskFile* OpenDiskFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  return static_cast<DiskFile*>(file);
}

bool ReadDiskFile(DiskFile* file, void* buffer, uint32_t size, uint32_t* got) {
  DWORD read = 0;
  const bool done = ReadFile(HandleOf(file), buffer, size, &read, nullptr) != FALSE;
  *got = read;
  return done;
}

void CloseDiskFile(DiskFile* file) { CloseHandle(HandleOf(file)); }
