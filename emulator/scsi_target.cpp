/*
 * Carries a command from delivery to reply: configured faults come first, and only a command that
 * passes them reaches the model's Execute. The plain drive answers a standard INQUIRY from its
 * identity fields and turns other commands into a check condition with sense data. Refusals travel
 * as a delivered reply with a status, whereas a transport failure clears the delivered flag.
 */
#include "emulator/scsi_target.h"

#include <algorithm>
#include <cstring>

namespace emu {

const char* ToString(DataDir dir) {
  switch (dir) {
    case DataDir::In:
      return "in";
    case DataDir::Out:
      return "out";
    case DataDir::None:
      break;
  }
  return "none";
}

std::vector<uint8_t> MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> sense(18, 0);
  sense[0] = 0x70;  // current error, fixed format
  sense[2] = key & 0x0F;
  // Counts the bytes after byte 7, so 8 + 10 matches the 18 allocated above.
  sense[7] = 10;  // additional sense length
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

ScsiReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  ScsiReply reply;
  reply.status = kStatusCheckCondition;
  reply.sense = MakeSense(key, asc, ascq);
  return reply;
}

ScsiReply ScsiTarget::Deliver(ScsiCommand& command) {
  // Counting comes before the test, so failed commands count too. With goneAfterCommands at 3,
  // commands 1 to 3 pass and the fourth fails.
  ++commandsSeen;
  if (faults.failDelivery ||
      (faults.goneAfterCommands != 0 && commandsSeen > faults.goneAfterCommands)) {
    ScsiReply reply;
    reply.delivered = false;
    return reply;
  }
  // Tested after the delivery faults, which therefore win when both are set.
  if (faults.endWithStatus) {
    ScsiReply reply;
    reply.status = faults.status;
    reply.sense = faults.sense;
    return reply;
  }
  return Execute(command);
}

// Longer text is cut at width. The caller must have sized data to at least offset + width, as
// nothing is grown here.
static void PutPadded(std::vector<uint8_t>& data, size_t offset, size_t width,
                      const std::string& text) {
  for (size_t i = 0; i < width; ++i) {
    data[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

std::vector<uint8_t> ScsiTarget::InquiryData() const {
  std::vector<uint8_t> data(96, 0);
  data[0] = peripheralType;
  data[1] = 0x80;  // removable medium
  data[2] = 0x05;  // SPC-3
  data[3] = 0x02;  // response data format 2
  // Counts the bytes that follow byte 4: 96 - 5 = 91.
  data[4] = static_cast<uint8_t>(data.size() - 5);
  PutPadded(data, 8, 8, vendor);
  PutPadded(data, 16, 16, product);
  PutPadded(data, 32, 4, revision);
  // Fills at most bytes 36 to 55; unlike the identity fields, the unused rest stays zero instead
  // of blank.
  for (size_t i = 0; i < 20 && i < vendorSpecific.size(); ++i) {
    data[36 + i] = static_cast<uint8_t>(vendorSpecific[i]);
  }
  return data;
}

ScsiReply ScsiTarget::AnswerInquiry(ScsiCommand& command) const {
  // Standard data only: EVPD and page code must be zero.
  if (command.cdb.size() < 6 || (command.cdb[1] & 0x01) != 0 || command.cdb[2] != 0) {
    return CheckCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
  }
  if (command.dir != DataDir::In && command.dataLength != 0) {
    return CheckCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
  }
  const std::vector<uint8_t> data = InquiryData();
  // Allocation length: bytes 3 and 4, big-endian (byte 3 was reserved
  // before SPC-3 and is zero in older initiators' blocks).
  const uint32_t allocation = static_cast<uint32_t>(command.cdb[3]) << 8 | command.cdb[4];
  // A short allocation truncates without an error: allocation 36 with a 64-byte buffer copies 36
  // of the 96 bytes. Zero is valid and copies nothing.
  const uint32_t n = std::min<uint32_t>({allocation, command.dataLength,
                                         static_cast<uint32_t>(data.size())});
  if (command.data != nullptr && n != 0) std::memcpy(command.data, data.data(), n);
  return ScsiReply{};
}

ScsiReply PlainOpticalDrive::Execute(ScsiCommand& command) {
  if (!command.cdb.empty() && command.cdb[0] == 0x12) return AnswerInquiry(command);
  return CheckCondition(kSenseIllegalRequest, kAscInvalidCommandOpcode, 0);
}

}  // namespace emu
