// The output files on Windows: CreateFileA with append access or CREATE_NEW,
// and the time from GetSystemTime.
#include "platform/output_file.h"

#include "win32/windows_api.h"

#include <cstdio>

bool OpenOutputFile(const char* path, OutputFileMode mode, OutputFile* file, std::string* error) {
  const bool append = mode == OutputFileMode::Append;
  HANDLE handle = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, append ? OPEN_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    char text[48];
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    *error = code == ERROR_FILE_EXISTS ? "File exists" : text;
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    *error = "it is not a disk file";
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool OutputPathExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool WriteOutputFile(OutputFile& file, const void* bytes, std::size_t size) {
  if (!file.IsOpen()) return false;
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(file.handle), bytes, static_cast<DWORD>(size),
                   &written, nullptr) != 0 &&
         written == size;
}

bool CloseOutputFile(OutputFile& file) {
  if (!file.IsOpen()) return true;
  HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  file.handle = -1;
  const bool flushed = FlushFileBuffers(handle) != 0;
  return CloseHandle(handle) != 0 && flushed;
}

std::string UtcTimestamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}
