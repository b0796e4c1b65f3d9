// The event log and the backup file of a run.
#include "app/run_record.h"

#include <cstring>

#include "app/updater.h"
#include "bridge/bridge_commands.h"
#include "firmware/firmware_image.h"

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

void Put16(std::string& header, std::size_t at, uint16_t value) {
  header[at] = static_cast<char>(value & 0xFF);
  header[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& header, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// text in a field of width bytes, padded with zero bytes.
void PutText(std::string& header, std::size_t at, const std::string& text, std::size_t width) {
  std::memcpy(&header[at], text.data(), text.size() < width ? text.size() : width);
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

std::string BackupHeader(const RunReport& report, bool versionRead, const uint8_t* flash,
                         const uint8_t* cis) {
  std::string header(kBackupHeaderSize, '\0');
  std::memcpy(&header[0], kBackupMagic, sizeof kBackupMagic);
  Put16(header, kFormatVersionAt, kBackupFormatVersion);
  Put16(header, kHeaderSizeAt, static_cast<uint16_t>(kBackupHeaderSize));
  Put32(header, kFlashSizeAt, kFlashSize);
  Put32(header, kCisSizeAt, kCisBlockSize);
  Put32(header, kFlagsAt, versionRead ? kFlagVersionRead : 0);
  std::memcpy(&header[kStampAt], flash + kVersionStampOffset, 4);
  PutText(header, kUsbIdentityAt, report.identity.vendorId, 4);
  PutText(header, kUsbIdentityAt + 4, report.identity.productId, 4);
  PutText(header, kUsbIdentityAt + 8, report.identity.revision, 4);
  PutText(header, kInquiryAt, report.inquiryVendor, 8);
  PutText(header, kInquiryAt + 8, report.inquiryProduct, 16);
  PutText(header, kInquiryAt + 24, report.inquiryRevision, 4);
  PutText(header, kInquiryAt + 28, report.inquiryVendorSpecific, 20);
  Put32(header, kCrcAt, Crc32(Crc32(0, flash, kFlashSize), cis, kCisBlockSize));
  return header;
}

RunRecord::~RunRecord() { (void)CloseOutputFile(log_); }

bool RunRecord::OpenLog(const std::string& path, std::string* error) {
  return OpenOutputFile(path.c_str(), OutputFileMode::Append, &log_, error);
}

bool RunRecord::ChooseBackup(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no file name";
    return false;
  }
  if (OutputPathExists(path.c_str())) {
    *error = "it exists already (a backup is never overwritten)";
    return false;
  }
  backupPath_ = path;
  return true;
}

void RunRecord::Event(const std::string& text) {
  if (!log_.IsOpen()) return;
  std::string line = UtcTimestamp() + " " + text;
  // What the product answered may hold any byte: one event stays one line.
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  line += '\n';
  (void)WriteOutputFile(log_, line.data(), line.size());
}

bool RunRecord::SaveBackup(const RunReport& report, const uint8_t* flash, bool everyChunkRead,
                           bool versionRead, const uint8_t* cis, std::string* error) {
  if (!everyChunkRead) {
    *error = "the flash could not be read whole";
    return false;
  }
  OutputFile file;
  if (!OpenOutputFile(backupPath_.c_str(), OutputFileMode::CreateNew, &file, error)) return false;
  std::string bytes = BackupHeader(report, versionRead, flash, cis);
  bytes.append(reinterpret_cast<const char*>(flash), kFlashSize);
  bytes.append(reinterpret_cast<const char*>(cis), kCisBlockSize);
  const bool written = WriteOutputFile(file, bytes.data(), bytes.size());
  if (!CloseOutputFile(file) || !written) {
    *error = "it could not be written whole";
    return false;
  }
  return true;
}
