// What an update run keeps beyond its console: the event log (--log) and
// the backup of the product's flash and CIS block (--backup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/output_file.h"

struct RunReport;

// The backup file's layout; docs/backup-format.md describes it.
constexpr char kBackupMagic[8] = {'T', 'K', '9', '3', '0', 'S', 'B', 'K'};
constexpr uint16_t kBackupFormatVersion = 1;
constexpr uint32_t kBackupHeaderSize = 128;

class RunRecord {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  ~RunRecord();

  // Opens the log for appending; false with *error when it cannot be.
  bool OpenLog(const std::string& path, std::string* error);
  // Names the backup file; false with *error when something is there
  // already (it is never overwritten). It is created when it is saved.
  bool ChooseBackup(const std::string& path, std::string* error);

  bool HasBackup() const { return !backupPath_.empty(); }
  const std::string& BackupPath() const { return backupPath_; }

  // One line in the log: the time in UTC, a blank, the text. Passed over
  // without a log; a write that fails is not retried.
  void Event(const std::string& text);

  // Writes the backup file: the header from the report (identity, INQUIRY
  // fields) and the flash's version stamp, then the kFlashSize bytes of the
  // flash and the kCisBlockSize bytes of the CIS block. Refused when the
  // flash was not read whole. False with *error when the file could not be
  // created or written whole.
  bool SaveBackup(const RunReport& report, const uint8_t* flash, bool everyChunkRead,
                  bool versionRead, const uint8_t* cis, std::string* error);

 private:
  OutputFile log_;
  std::string backupPath_;
};

// The backup's header for these contents (kBackupHeaderSize bytes); the
// layout in docs/backup-format.md.
std::string BackupHeader(const RunReport& report, bool versionRead, const uint8_t* flash,
                         const uint8_t* cis);

// CRC-32 (the IEEE polynomial, reflected, as zlib computes it) of size bytes,
// continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t size);
