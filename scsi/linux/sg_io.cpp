// SG_IO on an sg node: the header the driver reads, and the result read
// back from the ioctl's return, the host, driver and SCSI status, the sense
// the driver wrote and the residual.
#include "scsi/linux/sg_io.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace {

// Host status values of the sg header (the adapter's word on the command).
constexpr unsigned short kHostOk = 0x00;
// Driver status: the low three bits are an error; 0x08 only says that sense
// data was written, and the high nibble holds retry suggestions.
constexpr unsigned short kDriverErrorMask = 0x07;

int DirectionOf(DataDirection direction) {
  switch (direction) {
    case DataDirection::In:
      return SG_DXFER_FROM_DEV;
    case DataDirection::Out:
      return SG_DXFER_TO_DEV;
    case DataDirection::None:
      break;
  }
  return SG_DXFER_NONE;
}

bool IsValid(const ScsiCommand& command) {
  if (command.cdbLength == 0 || command.cdbLength > kScsiCdbMax) return false;
  if (command.senseLength > kScsiSenseMax) return false;
  if (command.direction == DataDirection::None) return true;
  return command.dataLength == 0 || command.Data() != nullptr;
}

// The part of the data length that was not transferred; a value outside
// 0..length from the driver is taken as nothing missing or everything.
uint32_t ResidualOf(const sg_io_hdr_t& header) {
  if (header.resid <= 0) return 0;
  const auto resid = static_cast<unsigned int>(header.resid);
  return resid < header.dxfer_len ? resid : header.dxfer_len;
}

}  // namespace

int SystemSgIoIoctl(int fd, sg_io_hdr_t* header) { return ioctl(fd, SG_IO, header); }

ScsiResult ExecuteSgIo(int fd, const ScsiCommand& command, const SgIoIoctl& ioctlCall) {
  if (!IsValid(command)) return NotDeliveredResult(EINVAL);

  uint8_t cdb[kScsiCdbMax] = {};
  std::memcpy(cdb, command.cdb, command.cdbLength);
  uint8_t sense[kScsiSenseMax] = {};
  sg_io_hdr_t header;
  std::memset(&header, 0, sizeof header);
  header.interface_id = 'S';
  header.cmd_len = command.cdbLength;
  header.cmdp = cdb;
  header.mx_sb_len = sizeof sense;
  header.sbp = sense;
  header.timeout = kSgIoTimeoutMs;
  header.dxfer_direction = DirectionOf(command.direction);
  if (command.direction != DataDirection::None && command.dataLength != 0) {
    header.dxfer_len = command.dataLength;
    // The ioctl takes one pointer for both directions; data out is only read.
    header.dxferp = const_cast<uint8_t*>(command.Data());
  }
  // The driver writes the header back only when the command completed, so
  // an interrupted call leaves it as it was for the next attempt.
  int returned;
  do {
    errno = 0;
    returned = ioctlCall(fd, &header);
  } while (returned < 0 && errno == EINTR);

  if (returned < 0) return NotDeliveredResult(static_cast<uint32_t>(errno != 0 ? errno : EIO));
  // No connection (the device went away), a timeout, a reset or any other
  // adapter or driver error: the device gave no status for the command.
  if (header.host_status != kHostOk) return NotDeliveredResult();
  if ((header.driver_status & kDriverErrorMask) != 0) return NotDeliveredResult();

  // The whole status byte, not the driver's masked_status: that drops bit 0,
  // so that 0x01 would read as GOOD and 0xE1 as 0xE0. The driver never
  // writes more sense than it was given room for; a larger count is not
  // believed past the buffer.
  const size_t written = header.sb_len_wr < sizeof sense ? header.sb_len_wr : sizeof sense;
  std::memset(sense + written, 0, sizeof sense - written);
  ScsiResult result = header.status == kScsiStatusGood
                          ? GoodResult()
                          : DeliveredResult(header.status, sense, command.senseLength);
  result.residual = ResidualOf(header);
  return result;
}
