// The bridge's vendor command 0xEE: registers, the CIS area, the code flash.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "bridge/device_channel.h"

constexpr uint32_t kCisBlockSize = 256;
constexpr uint32_t kFlashSize = 32768;
constexpr uint32_t kFlashChunkSize = 4096;

// Opens and closes bridge access for the update: written 0x00 before the
// update and 0x02 after it.
constexpr uint32_t kRegisterAccessControl = 0x03CF;
// Bit 0 is set for the update and cleared after it, each time by a
// read-modify-write that leaves the other bits as read. What the bit (or
// the register's other bits) means beyond that is not known.
constexpr uint32_t kRegisterUpdateFlag = 0x00F7;
constexpr uint8_t kUpdateFlagBit = 0x01;

// One span of the flash as one command moves it.
struct FlashChunk {
  uint32_t offset;
  uint32_t length;
  // The bytes of the flash after this chunk.
  uint32_t Remaining() const { return kFlashSize - offset - length; }
};

constexpr uint32_t kFlashChunkCount = (kFlashSize + kFlashChunkSize - 1) / kFlashChunkSize;

// The whole flash in order, in chunks of kFlashChunkSize (the last one
// shorter when the flash is not a whole number of them).
constexpr std::array<FlashChunk, kFlashChunkCount> FlashChunks() {
  std::array<FlashChunk, kFlashChunkCount> chunks{};
  for (uint32_t i = 0; i < kFlashChunkCount; ++i) {
    const uint32_t offset = i * kFlashChunkSize;
    const uint32_t left = kFlashSize - offset;
    chunks[i] = FlashChunk{offset, left < kFlashChunkSize ? left : kFlashChunkSize};
  }
  return chunks;
}

// Each command is one channel command and returns that command's result:
// Good when the bridge completed it. On a closed channel NotDelivered at
// once, with nothing sent and the caller's buffer untouched. A byte count
// above 0xFFFF is refused unsent (NotDelivered).
ScsiResult WriteBridgeRegister(DeviceChannel& channel, uint32_t address, uint8_t value);
ScsiResult ReadBridgeRegister(DeviceChannel& channel, uint32_t address, uint8_t* value);
ScsiResult ReadCisBlock(DeviceChannel& channel, uint8_t* buffer);
ScsiResult WriteCisBlock(DeviceChannel& channel, const uint8_t* buffer);
ScsiResult WriteFlashChunk(DeviceChannel& channel, const FlashChunk& chunk, const uint8_t* data);
ScsiResult ReadFlashChunk(DeviceChannel& channel, const FlashChunk& chunk, uint8_t* buffer);
// Which chunks of the flash, numbered as FlashChunks() lists them, arrived.
using FlashChunksArrived = std::bitset<kFlashChunkCount>;
// The whole flash, one chunk read after the other whether or not an earlier
// one failed; says which of them arrived (none at once, with nothing sent,
// on a closed channel).
FlashChunksArrived ReadFlashImage(DeviceChannel& channel, uint8_t* buffer);
