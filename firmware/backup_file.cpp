// The backup file's layout: writing it, reading it back and checking it.
#include "firmware/backup_file.h"

#include <cstring>
#include <vector>

#include "firmware/firmware_image.h"
#include "platform/disk_file.h"
#include "platform/output_file.h"

namespace {

// Header fields, at their offsets (docs/backup-format.md).
constexpr std::size_t kFormatVersionAt = 8;
constexpr std::size_t kHeaderSizeAt = 10;
constexpr std::size_t kFlashSizeAt = 12;
constexpr std::size_t kCisSizeAt = 16;
constexpr std::size_t kFlagsAt = 20;
constexpr std::size_t kStampAt = 24;
constexpr std::size_t kUsbIdentityAt = 28;
constexpr std::size_t kInquiryAt = 40;
constexpr std::size_t kCrcAt = 88;
constexpr uint32_t kFlagVersionRead = 1;

// The text fields: where each lies and how wide it is.
struct TextField {
  std::string BackupContents::*field;
  std::size_t at;
  std::size_t width;
};
constexpr TextField kTextFields[] = {
    {&BackupContents::usbVendorId, kUsbIdentityAt, 4},
    {&BackupContents::usbProductId, kUsbIdentityAt + 4, 4},
    {&BackupContents::usbRevision, kUsbIdentityAt + 8, 4},
    {&BackupContents::inquiryVendor, kInquiryAt, 8},
    {&BackupContents::inquiryProduct, kInquiryAt + 8, 16},
    {&BackupContents::inquiryRevision, kInquiryAt + 24, 4},
    {&BackupContents::inquiryVendorSpecific, kInquiryAt + 28, 20},
};

void Put16(std::string& header, std::size_t at, uint16_t value) {
  header[at] = static_cast<char>(value & 0xFF);
  header[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& header, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint16_t Get16(const uint8_t* bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Get32(const uint8_t* bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

uint32_t ContentsCrc(const uint8_t* flash, const uint8_t* cis) {
  return Crc32(Crc32(0, flash, kFlashSize), cis, kCisBlockSize);
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, std::size_t size) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

FirmwareVersion BackupContents::FlashVersion() const {
  return FirmwareVersion::FromStamp(flash + kVersionStampOffset);
}

std::string EncodeBackup(const BackupContents& backup) {
  std::string bytes(kBackupHeaderSize, '\0');
  std::memcpy(&bytes[0], kBackupMagic, sizeof kBackupMagic);
  Put16(bytes, kFormatVersionAt, kBackupFormatVersion);
  Put16(bytes, kHeaderSizeAt, static_cast<uint16_t>(kBackupHeaderSize));
  Put32(bytes, kFlashSizeAt, kFlashSize);
  Put32(bytes, kCisSizeAt, kCisBlockSize);
  Put32(bytes, kFlagsAt, backup.versionRead ? kFlagVersionRead : 0);
  std::memcpy(&bytes[kStampAt], backup.flash + kVersionStampOffset, 4);
  for (const TextField& text : kTextFields) {
    const std::string& value = backup.*text.field;
    // Zero bytes after a shorter field.
    std::memcpy(&bytes[text.at], value.data(), value.size() < text.width ? value.size() : text.width);
  }
  Put32(bytes, kCrcAt, ContentsCrc(backup.flash, backup.cis));
  bytes.append(reinterpret_cast<const char*>(backup.flash), kFlashSize);
  bytes.append(reinterpret_cast<const char*>(backup.cis), kCisBlockSize);
  return bytes;
}

bool DecodeBackup(const uint8_t* bytes, std::size_t size, BackupContents* backup,
                  std::string* why) {
  if (size != kBackupFileSize) {
    *why = "it is " + std::to_string(size) + " bytes, not " + std::to_string(kBackupFileSize);
    return false;
  }
  if (std::memcmp(bytes, kBackupMagic, sizeof kBackupMagic) != 0) {
    *why = "it does not begin with the backup's magic TK930SBK";
    return false;
  }
  if (Get16(bytes, kFormatVersionAt) != kBackupFormatVersion) {
    *why = "its format version is " + std::to_string(Get16(bytes, kFormatVersionAt)) + ", not " +
           std::to_string(kBackupFormatVersion);
    return false;
  }
  if (Get16(bytes, kHeaderSizeAt) != kBackupHeaderSize || Get32(bytes, kFlashSizeAt) != kFlashSize ||
      Get32(bytes, kCisSizeAt) != kCisBlockSize) {
    *why = "its header gives sizes other than 128, 32768 and 256 bytes";
    return false;
  }
  const uint8_t* flash = bytes + kBackupHeaderSize;
  const uint8_t* cis = flash + kFlashSize;
  if (Get32(bytes, kCrcAt) != ContentsCrc(flash, cis)) {
    *why = "its CRC-32 does not match its contents";
    return false;
  }
  for (const TextField& text : kTextFields) {
    const char* start = reinterpret_cast<const char*>(bytes + text.at);
    std::size_t length = 0;
    while (length < text.width && start[length] != '\0') ++length;
    (backup->*text.field).assign(start, length);
  }
  backup->versionRead = (Get32(bytes, kFlagsAt) & kFlagVersionRead) != 0;
  std::memcpy(backup->flash, flash, kFlashSize);
  std::memcpy(backup->cis, cis, kCisBlockSize);
  return true;
}

bool SaveBackupFile(const std::string& path, const BackupContents& backup, std::string* error) {
  OutputFile file;
  if (!OpenOutputFile(path.c_str(), OutputFileMode::CreateNew, &file, error)) return false;
  const std::string bytes = EncodeBackup(backup);
  const bool written = WriteOutputFile(file, bytes.data(), bytes.size());
  if (!CloseOutputFile(file) || !written) {
    *error = "it could not be written whole";
    return false;
  }
  return true;
}

bool LoadBackupFile(const std::string& path, BackupContents* backup, std::string* error) {
  DiskFile* file = OpenDiskFile(path.c_str());
  if (file == nullptr) {
    *error = "it cannot be opened as a disk file";
    return false;
  }
  // One byte more than a backup holds, so that a longer file shows.
  std::vector<uint8_t> bytes(kBackupFileSize + 1);
  uint32_t length = 0;
  bool readFailed = false;
  while (length < bytes.size()) {
    uint32_t got = 0;
    if (!ReadDiskFile(file, bytes.data() + length, static_cast<uint32_t>(bytes.size()) - length,
                      &got)) {
      readFailed = true;
      break;
    }
    if (got == 0) break;
    length += got;
  }
  CloseDiskFile(file);
  if (readFailed) {
    *error = "it could not be read";
    return false;
  }
  if (length > kBackupFileSize) {
    *error = "it is longer than " + std::to_string(kBackupFileSize) + " bytes";
    return false;
  }
  return DecodeBackup(bytes.data(), length, backup, error);
}
