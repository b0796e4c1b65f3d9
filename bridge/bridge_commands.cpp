// The vendor command 0xEE: one byte of a bridge register (register form), or
// a span of the CIS area or the code flash (memory form). Every operation is
// one channel command and returns that command's result.
#include "bridge/bridge_commands.h"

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
// Byte 13 of every memory-form block holds this value; what it means to the
// bridge is not known.
constexpr uint8_t kMemoryFormByte13 = 0x35;
constexpr uint32_t kMaxByteCount = 0xFFFF;  // what bytes 7 and 8 can hold

void PutBe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The register form's block: address, operation, one byte.
ScsiCommand RegisterCommand(uint32_t address, uint8_t operation) {
  uint8_t cdb[kVendorCdbLength] = {};
  cdb[0] = kVendorOpcode;
  cdb[1] = kRegisterForm;
  PutBe32(cdb + 2, address);
  cdb[6] = operation;
  cdb[8] = 0x01;  // one byte
  return NoDataCommand(cdb, kVendorCdbLength);
}

// The memory form's block; byteCount must fit bytes 7 and 8.
ScsiCommand MemoryCommand(uint8_t area, uint32_t start, uint32_t byteCount, uint8_t operation) {
  uint8_t cdb[kVendorCdbLength] = {};
  cdb[0] = kVendorOpcode;
  cdb[1] = kMemoryForm;
  PutBe32(cdb + 2, start);
  cdb[6] = area;
  cdb[7] = static_cast<uint8_t>(byteCount >> 8);
  cdb[8] = static_cast<uint8_t>(byteCount);
  cdb[11] = operation;
  cdb[13] = kMemoryFormByte13;
  return NoDataCommand(cdb, kVendorCdbLength);
}

// The block as a data-in or data-out command of length bytes, through the
// channel.
ScsiResult Read(DeviceChannel& channel, ScsiCommand command, uint8_t* buffer, uint32_t length) {
  command.direction = DataDirection::In;
  command.dataIn = buffer;
  command.dataLength = length;
  return channel.Execute(command);
}

ScsiResult Write(DeviceChannel& channel, ScsiCommand command, const uint8_t* data,
                 uint32_t length) {
  command.direction = DataDirection::Out;
  command.dataOut = data;
  command.dataLength = length;
  return channel.Execute(command);
}

// A count that bytes 7 and 8 cannot carry would disagree with the data
// phase; it is refused before anything is sent.
bool CountFits(uint32_t byteCount) { return byteCount <= kMaxByteCount; }

}  // namespace

ScsiResult WriteBridgeRegister(DeviceChannel& channel, uint32_t address, uint8_t value) {
  return Write(channel, RegisterCommand(address, kRegisterWrite), &value, 1);
}

ScsiResult ReadBridgeRegister(DeviceChannel& channel, uint32_t address, uint8_t* value) {
  return Read(channel, RegisterCommand(address, kRegisterRead), value, 1);
}

ScsiResult ReadCisBlock(DeviceChannel& channel, uint8_t* buffer) {
  return Read(channel, MemoryCommand(kCisArea, 0, kCisBlockSize, kMemoryRead), buffer,
              kCisBlockSize);
}

ScsiResult WriteCisBlock(DeviceChannel& channel, const uint8_t* buffer) {
  return Write(channel, MemoryCommand(kCisArea, 0, kCisBlockSize, kMemoryWrite), buffer,
               kCisBlockSize);
}

ScsiResult WriteFlashChunk(DeviceChannel& channel, const FlashChunk& chunk, const uint8_t* data) {
  if (!CountFits(chunk.length)) return NotDeliveredResult();
  return Write(channel, MemoryCommand(kFlashArea, chunk.offset, chunk.length, kMemoryWrite), data,
               chunk.length);
}

ScsiResult ReadFlashChunk(DeviceChannel& channel, const FlashChunk& chunk, uint8_t* buffer) {
  if (!CountFits(chunk.length)) return NotDeliveredResult();
  return Read(channel, MemoryCommand(kFlashArea, chunk.offset, chunk.length, kMemoryRead), buffer,
              chunk.length);
}

FlashChunksArrived ReadFlashImage(DeviceChannel& channel, uint8_t* buffer) {
  // One command per chunk, each under the lock on its own; a failed chunk
  // does not stop the others, and on a closed channel nothing is sent and
  // the buffer keeps its contents.
  FlashChunksArrived arrived;
  if (!channel.IsOpen()) return arrived;
  size_t index = 0;
  for (const FlashChunk& chunk : FlashChunks()) {
    arrived[index++] = ReadFlashChunk(channel, chunk, buffer + chunk.offset).Good();
  }
  return arrived;
}
