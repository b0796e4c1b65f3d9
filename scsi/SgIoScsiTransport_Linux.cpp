#include "scsi/SgIoScsiTransport_Linux.h"

#include <algorithm>

namespace {

SgIoDirection DirectionOf(DataDirection direction) {
  switch (direction) {
    case DataDirection::In:
      return SgIoDirection::kIn;
    case DataDirection::Out:
      return SgIoDirection::kOut;
    case DataDirection::None:
      break;
  }
  return SgIoDirection::kNone;
}

}  // namespace

ScsiResult SgIoScsiTransport::Execute(const ScsiCommand& command) {
  if (command.cdbLength > kScsiCdbMax || command.senseLength > kScsiSenseMax) {
    return NotDeliveredResult();
  }
  SgIoCommand request;
  request.cdb = command.cdb;
  request.cdbLength = command.cdbLength;
  request.direction = DirectionOf(command.direction);
  // The ioctl takes one pointer for both directions; data out is only read.
  request.data = command.direction == DataDirection::Out ? const_cast<uint8_t*>(command.dataOut)
                                                         : command.dataIn;
  request.dataLength = command.direction == DataDirection::None ? 0 : command.dataLength;

  const SgIoResult result = ExecuteSgIo(node_.Fd(), request, ioctl_);
  switch (result.category) {
    case SgIoCategory::kGood:
      return GoodResult();
    case SgIoCategory::kCheckCondition:
    case SgIoCategory::kOtherStatus: {
      // The sense the command asked for; bytes the driver did not write are 0.
      const uint8_t senseLength = static_cast<uint8_t>(
          std::min<size_t>(command.senseLength, kSgIoSenseMax));
      return DeliveredResult(result.status, result.sense, senseLength);
    }
    case SgIoCategory::kNotDelivered:
      break;
  }
  return NotDeliveredResult();
}
