/*
 * Copies each command into a SeenCommand before answering it, so dataSeen holds the bytes as they
 * arrived and not the dataIn written over them afterwards.
 */
#include "tests/support/scsi_test_target.h"

#include <algorithm>

namespace tk930s_test {

emu::ScsiReply ScsiTestTarget::Execute(emu::ScsiCommand& command) {
  SeenCommand s;
  s.cdb = command.cdb;
  s.dir = command.dir;
  s.dataLength = command.dataLength;
  s.controlCode = command.raw.controlCode;
  s.inSize = command.raw.inSize;
  s.outSize = command.raw.outSize;
  if (command.raw.buffer != nullptr) {
    s.request.assign(command.raw.buffer, command.raw.buffer + command.raw.inSize);
  }
  s.data = command.data;
  if (command.data != nullptr) {
    s.dataSeen.assign(command.data, command.data + command.dataLength);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(command.raw.buffer);
    const uintptr_t at = reinterpret_cast<uintptr_t>(command.data);
    const size_t span = std::max(command.raw.inSize, command.raw.outSize);
    // The larger of the two sizes bounds the request buffer, as data may lie past the input part.
    // With the buffer at 0x1000, inSize 48, outSize 84 and data at 0x1030, the offset is 48.
    if (begin != 0 && at >= begin && at < begin + span) {
      s.dataOffset = static_cast<int64_t>(at - begin);
    }
  }
  seen.push_back(std::move(s));

  // Data of unspecified direction may flow in as well.
  if (command.dir != emu::DataDir::Out && command.data != nullptr) {
    const size_t n = std::min<size_t>(dataIn.size(), command.dataLength);
    if (n != 0) std::memcpy(command.data, dataIn.data(), n);
  }
  emu::ScsiReply reply;
  reply.status = status;
  reply.sense = sense;
  return reply;
}

}  // namespace tk930s_test
