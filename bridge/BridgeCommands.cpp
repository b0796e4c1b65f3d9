// The vendor command 0xEE: one byte of a bridge register (register form), or
// a span of the CIS area or the code flash (memory form). Every operation is
// one channel command with SharedResult as its result record.
#include "bridge/BridgeCommands.h"

#include "bridge/DeviceChannel.h"

namespace {

constexpr uint8_t kVendorOpcode = 0xEE;
constexpr uint8_t kVendorCdbLength = 16;
constexpr uint8_t kRegisterForm = 0x01;
constexpr uint8_t kMemoryForm = 0x80;
constexpr uint8_t kRegisterWrite = 0x05;
constexpr uint8_t kRegisterRead = 0x04;
constexpr uint8_t kCisArea = 0x80;
constexpr uint8_t kFlashArea = 0x81;
constexpr uint8_t kMemoryWrite = 0x00;
constexpr uint8_t kMemoryRead = 0x01;
constexpr uint8_t kMemoryMarker = 0x35;  // byte 13 of every memory-form block
constexpr uint32_t kMaxByteCount = 0xFFFF;  // what bytes 7 and 8 can hold

void PutBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

int RegisterCommand(uint32_t address, uint8_t operation, uint8_t* data, uint8_t flags) {
  uint8_t cdb[kVendorCdbLength] = {};
  cdb[0] = kVendorOpcode;
  cdb[1] = kRegisterForm;
  PutBe32(cdb + 2, address);
  cdb[6] = operation;
  cdb[8] = 0x01;  // one byte
  return IssueChannelCommand(kVendorCdbLength, cdb, 1, data, flags, &SharedResult);
}

int MemoryCommand(uint8_t area, uint32_t start, uint32_t byteCount, uint8_t direction,
                  uint8_t* data, uint8_t flags) {
  // A count that bytes 7 and 8 cannot carry would disagree with the data
  // phase; it is refused before anything is sent.
  if (byteCount > kMaxByteCount) return 0;
  uint8_t cdb[kVendorCdbLength] = {};
  cdb[0] = kVendorOpcode;
  cdb[1] = kMemoryForm;
  PutBe32(cdb + 2, start);
  cdb[6] = area;
  cdb[7] = static_cast<uint8_t>(byteCount >> 8);
  cdb[8] = static_cast<uint8_t>(byteCount);
  cdb[11] = direction;
  cdb[13] = kMemoryMarker;
  return IssueChannelCommand(kVendorCdbLength, cdb, byteCount, data, flags, &SharedResult);
}

// The request record has one buffer type for both directions. For a write
// the device only reads the bytes; the buffered pass-through copies its data
// area back, which for a write holds the same bytes, so callers pass
// writable memory.
uint8_t* OutBuffer(const uint8_t* data) { return const_cast<uint8_t*>(data); }

}  // namespace

int WriteBridgeRegister(uint32_t address, const uint8_t* data) {
  return RegisterCommand(address, kRegisterWrite, OutBuffer(data), kScsiFlagsDataOut);
}

int ReadBridgeRegisterF7(uint8_t* data) {
  return RegisterCommand(kRegisterF7, kRegisterRead, data, kScsiFlagsDataIn);
}

int ReadCisBlock(uint8_t* buffer) {
  return MemoryCommand(kCisArea, 0, kCisBlockSize, kMemoryRead, buffer, kScsiFlagsDataIn);
}

int WriteCisBlock(const uint8_t* buffer) {
  return MemoryCommand(kCisArea, 0, kCisBlockSize, kMemoryWrite, OutBuffer(buffer),
                       kScsiFlagsDataOut);
}

int WriteFlashChunk(uint32_t offset, uint32_t byteCount, const uint8_t* data) {
  return MemoryCommand(kFlashArea, offset, byteCount, kMemoryWrite, OutBuffer(data),
                       kScsiFlagsDataOut);
}

int ReadFlashChunk(uint32_t offset, uint32_t byteCount, uint8_t* buffer) {
  return MemoryCommand(kFlashArea, offset, byteCount, kMemoryRead, buffer, kScsiFlagsDataIn);
}

int ReadFlashImage(uint8_t* buffer) {
  // One command per chunk, each under the lock on its own; a failed chunk
  // does not stop the others, and on a closed channel nothing is sent and
  // the buffer keeps its contents.
  uint32_t remaining = kFlashSize;
  uint32_t offset = 0;
  int everyChunkArrived = g_DeviceChannel.driveIndex != -1 ? 1 : 0;
  while (remaining != 0) {
    const uint32_t chunk = remaining < kFlashChunkSize ? remaining : kFlashChunkSize;
    if (g_DeviceChannel.driveIndex != -1 && ReadFlashChunk(offset, chunk, buffer + offset) == 0) {
      everyChunkArrived = 0;
    }
    offset += chunk;
    remaining -= chunk;
  }
  return everyChunkArrived;
}
