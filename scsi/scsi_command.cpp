// Building commands and results.
#include "scsi/scsi_command.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kInquiryCdbLength = 6;

ScsiCommand Command(const uint8_t* cdb, uint8_t cdbLength, DataDirection direction,
                    uint32_t length) {
  ScsiCommand command;
  std::memset(&command, 0, sizeof command);
  const size_t copied = cdbLength < kScsiCdbMax ? cdbLength : kScsiCdbMax;
  if (cdb != nullptr) std::memcpy(command.cdb, cdb, copied);
  command.cdbLength = cdbLength;
  command.direction = direction;
  command.dataLength = length;
  command.senseLength = kScsiSenseMax;
  command.timeoutSeconds = kScsiTimeoutSeconds;
  return command;
}

ScsiResult Result(ScsiCategory category) {
  ScsiResult result;
  std::memset(&result, 0, sizeof result);
  result.category = category;
  return result;
}

}  // namespace

ScsiCommand DataInCommand(const uint8_t* cdb, uint8_t cdbLength, uint8_t* buffer,
                          uint32_t length) {
  ScsiCommand command = Command(cdb, cdbLength, DataDirection::In, length);
  command.dataIn = buffer;
  return command;
}

ScsiCommand DataOutCommand(const uint8_t* cdb, uint8_t cdbLength, const uint8_t* data,
                           uint32_t length) {
  ScsiCommand command = Command(cdb, cdbLength, DataDirection::Out, length);
  command.dataOut = data;
  return command;
}

ScsiCommand NoDataCommand(const uint8_t* cdb, uint8_t cdbLength) {
  return Command(cdb, cdbLength, DataDirection::None, 0);
}

ScsiCommand InquiryCommand(uint8_t* buffer, uint8_t length) {
  const uint8_t cdb[kInquiryCdbLength] = {kInquiryOpcode, 0, 0, 0, length, 0};
  return DataInCommand(cdb, kInquiryCdbLength, buffer, length);
}

ScsiResult GoodResult() { return Result(ScsiCategory::Good); }

ScsiResult NotDeliveredResult() { return Result(ScsiCategory::NotDelivered); }

ScsiResult NotDeliveredResult(uint32_t osError) {
  ScsiResult result = Result(ScsiCategory::NotDelivered);
  result.osError = osError;
  return result;
}

ScsiResult DeliveredResult(uint8_t status, const uint8_t* sense, uint8_t senseLength) {
  ScsiResult result =
      Result(status == kScsiStatusGood ? ScsiCategory::Good : ScsiCategory::Status);
  result.status = status;
  result.senseLength = static_cast<uint8_t>(senseLength < kScsiSenseMax ? senseLength : kScsiSenseMax);
  if (sense != nullptr) std::memcpy(result.sense, sense, result.senseLength);
  return result;
}

std::string DescribeResult(const ScsiResult& result) {
  char text[128];
  switch (result.category) {
    case ScsiCategory::Good:
      return "good";
    case ScsiCategory::Status:
      if (result.IsCheckCondition()) {
        std::snprintf(text, sizeof text,
                      "status 0x02 (CHECK CONDITION), sense key 0x%X, ASC 0x%02X, ASCQ 0x%02X",
                      result.SenseKey(), result.Asc(), result.Ascq());
      } else if (result.IsBusy()) {
        std::snprintf(text, sizeof text, "status 0x08 (BUSY)");
      } else {
        std::snprintf(text, sizeof text, "status 0x%02X", result.status);
      }
      return text;
    case ScsiCategory::NotDelivered:
      break;
  }
  if (result.osError == 0) return "not delivered";
  std::snprintf(text, sizeof text, "not delivered (system error %u)",
                static_cast<unsigned>(result.osError));
  return text;
}
