// SG_IO on an sg node: the header the driver reads, and the outcome read
// back from the ioctl's return, the host, driver and SCSI status, the sense
// the driver wrote and the residual.
#include "scsi/SgIoTransport_Linux.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Host status values of the sg header (the adapter's word on the command).
constexpr unsigned short kHostOk = 0x00;
// Driver status: the low three bits are an error; 0x08 only says that sense
// data was written, and the high nibble holds retry suggestions.
constexpr unsigned short kDriverErrorMask = 0x07;
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

int DirectionOf(SgIoDirection direction) {
  switch (direction) {
    case SgIoDirection::kIn:
      return SG_DXFER_FROM_DEV;
    case SgIoDirection::kOut:
      return SG_DXFER_TO_DEV;
    case SgIoDirection::kNone:
      break;
  }
  return SG_DXFER_NONE;
}

bool IsValid(const SgIoCommand& command) {
  if (command.cdb == nullptr || command.cdbLength == 0 || command.cdbLength > kSgIoCdbMax) {
    return false;
  }
  if (command.direction == SgIoDirection::kNone) return true;
  if (command.dataLength > UINT_MAX) return false;
  return command.dataLength == 0 || command.data != nullptr;
}

SgIoResult NotDelivered(int error) {
  SgIoResult result;
  result.category = SgIoCategory::kNotDelivered;
  result.systemError = error;
  return result;
}

// The part of the data length that was not transferred; a value outside
// 0..length from the driver is taken as nothing missing or everything.
size_t ResidualOf(const sg_io_hdr_t& header) {
  if (header.resid <= 0) return 0;
  const auto resid = static_cast<unsigned int>(header.resid);
  return resid < header.dxfer_len ? resid : header.dxfer_len;
}

}  // namespace

int SystemSgIoIoctl(int fd, sg_io_hdr_t* header) { return ioctl(fd, SG_IO, header); }

SgIoResult ExecuteSgIo(int fd, const SgIoCommand& command, const SgIoIoctl& ioctlCall) {
  if (!IsValid(command)) return NotDelivered(EINVAL);

  uint8_t cdb[kSgIoCdbMax] = {};
  std::memcpy(cdb, command.cdb, command.cdbLength);
  uint8_t sense[kSgIoSenseMax] = {};
  sg_io_hdr_t header;
  std::memset(&header, 0, sizeof header);
  header.interface_id = 'S';
  header.cmd_len = static_cast<unsigned char>(command.cdbLength);
  header.cmdp = cdb;
  header.mx_sb_len = sizeof sense;
  header.sbp = sense;
  header.timeout = kSgIoTimeoutMs;
  header.dxfer_direction = DirectionOf(command.direction);
  if (command.direction != SgIoDirection::kNone && command.dataLength != 0) {
    header.dxfer_len = static_cast<unsigned int>(command.dataLength);
    header.dxferp = command.data;
  }
  // The driver writes the header back only when the command completed, so
  // an interrupted call leaves it as it was for the next attempt.
  int returned;
  do {
    errno = 0;
    returned = ioctlCall(fd, &header);
  } while (returned < 0 && errno == EINTR);

  if (returned < 0) return NotDelivered(errno != 0 ? errno : EIO);
  // No connection (the device went away), a timeout, a reset or any other
  // adapter or driver error: the device gave no status for the command.
  if (header.host_status != kHostOk) return NotDelivered(0);
  if ((header.driver_status & kDriverErrorMask) != 0) return NotDelivered(0);

  // The whole status byte, not the driver's masked_status: that drops bit 0,
  // so that 0x01 would read as GOOD and 0xE1 as 0xE0.
  SgIoResult result;
  result.status = header.status;
  result.senseLength = header.sb_len_wr < sizeof sense ? header.sb_len_wr : sizeof sense;
  std::memcpy(result.sense, sense, result.senseLength);
  result.residual = ResidualOf(header);
  if (result.status == kStatusGood) {
    result.category = SgIoCategory::kGood;
  } else if (result.status == kStatusCheckCondition && result.senseLength != 0) {
    result.category = SgIoCategory::kCheckCondition;
  } else {
    result.category = SgIoCategory::kOtherStatus;
  }
  return result;
}
