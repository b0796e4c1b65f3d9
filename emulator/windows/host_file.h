// Files of the host's own file system behind the emulated CreateFileA,
// GetFileType and ReadFile. The emulated Windows keeps its own handles and
// last error; these functions return the Windows error code instead.
#pragma once

#include "win32/windows_api.h"

namespace host_files {

// Opens an existing file for reading (the only access the updater asks
// for), without waiting on a FIFO and without becoming its terminal. A
// descriptor, or -1 with *error: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// or ERROR_ACCESS_DENIED (also for a directory, as Windows refuses one
// without FILE_FLAG_BACKUP_SEMANTICS, and for any other access).
int OpenFileForReading(LPCSTR name, DWORD access, DWORD disposition, DWORD* error);

// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR, FILE_TYPE_PIPE (FIFO,
// socket), otherwise FILE_TYPE_UNKNOWN.
DWORD FileTypeOf(int fd);

// Reads up to toRead bytes or to the end of the file, as Windows reads a
// disk file, retrying when a signal interrupts. FALSE with *error
// ERROR_GEN_FAILURE when a read fails; *read holds what arrived either way.
BOOL ReadUpTo(int fd, void* buffer, DWORD toRead, DWORD* read, DWORD* error);

}  // namespace host_files
