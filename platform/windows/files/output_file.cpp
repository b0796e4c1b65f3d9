// The output files on Windows: CreateFileA with append access or CREATE_NEW,
// and the time from GetSystemTime.
#include "platform/output_file.h"

#include "win32/windows_api.h"

#include <cstdio>
#include <string>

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

bool OutputPathIsFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The file's volume and index, when it can be opened to ask.
bool FileIndex(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return got;
}

// The full path, with ASCII letters folded to upper case: the names as the
// file system compares them.
bool FoldedFullPath(const char* path, std::string* full) {
  char buffer[MAX_PATH];
  const DWORD length = GetFullPathNameA(path, MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH) return false;
  full->assign(buffer, length);
  for (char& c : *full) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return true;
}

}  // namespace

bool NameTheSameFile(const char* first, const char* second) {
  const bool firstExists = OutputPathExists(first);
  if (firstExists != OutputPathExists(second)) return false;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  if (firstExists && FileIndex(first, &a) && FileIndex(second, &b)) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }
  // A file that does not exist yet (or one that cannot be opened to ask, as
  // on Windows 98 for some): by its full path, as it would be created.
  std::string firstPath;
  std::string secondPath;
  return FoldedFullPath(first, &firstPath) && FoldedFullPath(second, &secondPath) &&
         firstPath == secondPath;
}

bool WriteOutputFile(OutputFile& file, const void* bytes, std::size_t size, std::string* error) {
  if (!file.IsOpen()) {
    if (error != nullptr) *error = "it is not open";
    return false;
  }
  DWORD written = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(file.handle), bytes, static_cast<DWORD>(size), &written,
                nullptr) != 0 &&
      written == size) {
    return true;
  }
  if (error != nullptr) {
    char text[48];
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(GetLastError()));
    *error = text;
  }
  return false;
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
