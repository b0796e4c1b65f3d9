// The backup file: the product's whole flash and its CIS block behind a
// header that names the product they came from, with a CRC-32 over both
// (layout in docs/backup-format.md). Written by --backup and by the
// benchmark's save, read back to check a backup and to restore one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/bridge_commands.h"
#include "firmware/firmware_version.h"

constexpr char kBackupMagic[8] = {'T', 'K', '9', '3', '0', 'S', 'B', 'K'};
constexpr uint16_t kBackupFormatVersion = 1;
constexpr uint32_t kBackupHeaderSize = 128;
constexpr uint32_t kBackupFileSize = kBackupHeaderSize + kFlashSize + kCisBlockSize;

// What a backup holds. The text fields are as the product gave them, up to
// their widths in the header (4 for each USB id, 8, 16, 4 and 20 for the
// INQUIRY fields).
struct BackupContents {
  std::string usbVendorId;   // "3A7C"
  std::string usbProductId;  // "01D6"
  std::string usbRevision;   // "0100"
  std::string inquiryVendor;
  std::string inquiryProduct;
  std::string inquiryRevision;
  std::string inquiryVendorSpecific;
  bool versionRead = true;  // the flash's version stamp arrived (it always does in a whole read)
  uint8_t flash[kFlashSize] = {};
  uint8_t cis[kCisBlockSize] = {};

  // The version stamp that the flash holds.
  FirmwareVersion FlashVersion() const;
};

// The whole file, header first (kBackupFileSize bytes).
std::string EncodeBackup(const BackupContents& backup);

// Reads a whole file's bytes back into *backup. False with *why (one phrase:
// "it is 100 bytes, not 33152", "its CRC-32 does not match its contents")
// when they are not a backup of this format: size, magic, format version,
// header, flash and CIS sizes and the CRC-32 are checked.
bool DecodeBackup(const uint8_t* bytes, std::size_t size, BackupContents* backup,
                  std::string* why);

// Creates the new file at path (never over one that exists) and writes the
// backup to it in one write, made durable. False with *error when the file
// could not be created or written whole; what reached it then stays.
bool SaveBackupFile(const std::string& path, const BackupContents& backup, std::string* error);

// Reads the disk file at path and decodes it. False with *error when it
// cannot be read or is not a backup (see DecodeBackup).
bool LoadBackupFile(const std::string& path, BackupContents* backup, std::string* error);

// CRC-32 (the IEEE polynomial, reflected, as zlib computes it) of size
// bytes, continuing from crc (0 to start).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t size);
