// Transport over the SCSI pass-through control codes of NT-family systems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scsi/ScsiSupport.h"

// Requests with more data than this hand the caller's buffer to the driver.
constexpr uint32_t kBufferedPassThroughMax = 16384;
constexpr uint32_t kPassThroughTimeoutSeconds = 300;
// Bits of the status byte that mark a command as not successful.
constexpr uint8_t kPassThroughStatusMask = 0x1E;

class CScsiSupport_IoControl : public CScsiSupport {
 public:
  CScsiSupport_IoControl();

  int AttachPath(const char* path, uint8_t* adapter, uint8_t* target, uint8_t* lun) override;
  int AttachDrive(uint32_t driveIndex, uint8_t* adapter, uint8_t* target, uint8_t* lun) override;
  void Release() override;
  int Open() override;
  void Close() override;
  int Execute(ScsiRequest* request, ScsiResult* result) override;

  // Observable state, for tests.
  int32_t DriveIndex() const { return driveIndex_; }
  const char* DevicePath() const { return devicePath_; }
  HANDLE DeviceHandle() const { return deviceHandle_; }
  int KeptOpen() const { return keptOpen_; }

 private:
  int ExecuteBuffered(ScsiRequest* request);
  int ExecuteDirect(ScsiRequest* request);
  int OpenDevice();
  // Closes a handle opened for one command only.
  void ClosePerCommandHandle();
  // Frees the device path and closes the handle; the drive index stays.
  void DropDevice();

  int32_t driveIndex_;
  char* devicePath_;
  HANDLE deviceHandle_;
  int keptOpen_;
};

// Offset of the data area in a buffered pass-through buffer for a given
// sense length: the first multiple of 4 after the header and the sense area.
constexpr size_t PassThroughDataOffset(uint8_t senseLength) {
  return (sizeof(SCSI_PASS_THROUGH) + senseLength + 3) / 4 * 4;
}
