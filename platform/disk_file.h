// Reading a file from disk: the image file the user names. One side per
// system implements it: the Windows side with CreateFileA and ReadFile, the
// POSIX side with open and read.
#pragma once

#include <cstdint>

// An open disk file; what it holds is the side's own.
struct DiskFile;

// Opens the existing file at path for reading when it is a disk file (a
// regular file). Anything else (a pipe, a console, a device, a directory)
// may never end a read or block it for ever, and is refused. Null when the
// file cannot be opened or is refused.
DiskFile* OpenDiskFile(const char* path);

// Reads up to size bytes into buffer; *got says how many arrived (0 at the
// end of the file). False when the read failed.
bool ReadDiskFile(DiskFile* file, void* buffer, uint32_t size, uint32_t* got);

// Closes a file that OpenDiskFile opened.
void CloseDiskFile(DiskFile* file);
