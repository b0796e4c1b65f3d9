// Files the updater writes beside the console: its event log, appended to,
// and its backup, created new. One side per system implements them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a file is opened for writing.
enum class OutputFileMode {
  // Created when missing, else kept; every write goes to its end. On Linux a
  // symbolic link as the last component is refused, and so is anything but
  // a regular file.
  Append,
  // Created; a file (or link) that exists already is refused and stays as
  // it is.
  CreateNew,
};

// An open output file; the handle's meaning is the side's.
struct OutputFile {
  intptr_t handle = -1;
  bool IsOpen() const { return handle != -1; }
};

// Opens path; true with *file open, else false with *error saying why in
// words ("File exists", "error 80").
bool OpenOutputFile(const char* path, OutputFileMode mode, OutputFile* file, std::string* error);

// Whether something (a file, a directory, a link) is at path.
bool OutputPathExists(const char* path);

// Whether path is a directory that exists (a link to one counts).
bool OutputPathIsFolder(const char* path);

// Whether two paths lead to the same file: for a file that exists, the
// file itself (the same device and inode, whatever the names and links on
// the way); for one that does not, the existing directory it would be
// created in and the names below that directory. False when either cannot
// be looked at.
bool NameTheSameFile(const char* first, const char* second);

// Writes every byte (in one call where the system allows, so that lines
// appended by several runs do not mix). False when not all of them were
// written, with *error (when given) saying why in words.
bool WriteOutputFile(OutputFile& file, const void* bytes, std::size_t size,
                     std::string* error = nullptr);

// Makes what was written durable and closes the file; false when that
// failed. A closed file is passed over.
bool CloseOutputFile(OutputFile& file);

// The present time in UTC, as "2026-12-21T08:30:05Z".
std::string UtcTimestamp();
