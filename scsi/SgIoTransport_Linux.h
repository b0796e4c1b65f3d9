// One SCSI command through the sg driver's SG_IO ioctl on an open sg node,
// and what became of it. Linux only.
#pragma once

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// The time the driver gives one command before it aborts it: the 300 s of
// the Windows transports.
constexpr unsigned int kSgIoTimeoutMs = 300 * 1000;
constexpr size_t kSgIoCdbMax = 16;
constexpr size_t kSgIoSenseMax = 18;

enum class SgIoDirection { kNone, kIn, kOut };

struct SgIoCommand {
  const uint8_t* cdb = nullptr;
  size_t cdbLength = 0;  // 1 to 16
  SgIoDirection direction = SgIoDirection::kNone;
  // Filled by the device for kIn, sent for kOut, ignored for kNone. It is
  // not const because the ioctl takes one pointer for both directions; a
  // write's data is only read.
  uint8_t* data = nullptr;
  size_t dataLength = 0;
};

enum class SgIoCategory {
  kGood,            // status GOOD
  kCheckCondition,  // CHECK CONDITION, with sense data
  kOtherStatus,     // the device answered with another status, or CHECK CONDITION without sense
  kNotDelivered,    // no status from the device: refused, removed, timed out, transport error
};

struct SgIoResult {
  SgIoCategory category = SgIoCategory::kNotDelivered;
  uint8_t status = 0;  // the SCSI status byte (CHECK CONDITION is 0x02); 0 when not delivered
  uint8_t sense[kSgIoSenseMax] = {};
  size_t senseLength = 0;  // bytes of sense the driver wrote, at most 18
  size_t residual = 0;     // bytes of the data length not transferred
  int systemError = 0;     // the ioctl's errno when it failed, else 0

  bool Delivered() const { return category != SgIoCategory::kNotDelivered; }
};

// Issues SG_IO on a file descriptor and returns what ioctl(2) returns,
// leaving errno set when that is -1. Tests answer it themselves.
using SgIoIoctl = std::function<int(int fd, sg_io_hdr_t* header)>;

// The real ioctl(fd, SG_IO, header).
int SystemSgIoIoctl(int fd, sg_io_hdr_t* header);

// Executes one command on an open sg node, retrying the ioctl when a signal
// interrupts it (the driver drops an interrupted command, so the retry sends
// it again). A command block of 0 or more than 16 bytes, or a transfer
// without a buffer or longer than the driver can take, is not delivered
// (EINVAL) and never reaches the ioctl.
SgIoResult ExecuteSgIo(int fd, const SgIoCommand& command,
                       const SgIoIoctl& ioctlCall = SystemSgIoIoctl);
