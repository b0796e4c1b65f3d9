// The SCSI pass-through transport of NT-family systems: each command through
// DeviceIoControl on the drive letter's device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/windows_api.h"
#include "scsi/scsi_transport.h"

// Commands with more data than this hand the caller's buffer to the driver
// (IOCTL_SCSI_PASS_THROUGH_DIRECT); the others copy it through one buffer
// (IOCTL_SCSI_PASS_THROUGH).
constexpr uint32_t kBufferedPassThroughMax = 16384;
class PassThroughTransport : public ScsiTransport {
 public:
  PassThroughTransport();
  ~PassThroughTransport() override;
  PassThroughTransport(const PassThroughTransport&) = delete;
  PassThroughTransport& operator=(const PassThroughTransport&) = delete;

  // Binds to drive index 0 (A:) to 25 (Z:), the device "\\.\X:"; nothing is
  // opened yet. True when bound; a second binding gives up the first. An
  // index above 25 changes nothing; a failed allocation leaves it unbound.
  bool AttachDrive(uint32_t driveIndex);
  // Gives back the device path. Harmless when unbound.
  void Release();

  // Opens the device for this command only, sends it, closes the device.
  // Status and sense are the driver's; the command succeeded only when the
  // status byte is GOOD (0). A device that cannot be opened or a control
  // call that fails is NotDelivered with GetLastError's code.
  ScsiResult Execute(const ScsiCommand& command) override;

  // Observable state, for tests.
  int32_t DriveIndex() const { return driveIndex_; }
  const char* DevicePath() const { return devicePath_; }

 private:
  int32_t driveIndex_;
  char* devicePath_;
};

// Offset of the data area in a buffered pass-through buffer for a given
// sense length: the first multiple of 4 after the header and the sense area.
constexpr size_t PassThroughDataOffset(uint8_t senseLength) {
  return (sizeof(SCSI_PASS_THROUGH) + senseLength + 3) / 4 * 4;
}
