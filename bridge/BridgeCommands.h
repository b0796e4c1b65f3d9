// The bridge's vendor command 0xEE: registers, the CIS area, the code flash.
#pragma once

#include <cstdint>

constexpr uint32_t kCisBlockSize = 256;
constexpr uint32_t kFlashSize = 32768;
constexpr uint32_t kFlashChunkSize = 4096;
constexpr uint32_t kRegisterAccessControl = 0x03CF;
constexpr uint32_t kRegisterF7 = 0x00F7;

// Each command answers 1 when the bridge completed it (GOOD status) and 0
// otherwise; on a closed channel 0 at once, with nothing sent and the
// caller's buffer untouched. A byte count above 0xFFFF is refused unsent.
int WriteBridgeRegister(uint32_t address, const uint8_t* data);
int ReadBridgeRegisterF7(uint8_t* data);
int ReadCisBlock(uint8_t* buffer);
int WriteCisBlock(const uint8_t* buffer);
int WriteFlashChunk(uint32_t offset, uint32_t byteCount, const uint8_t* data);
int ReadFlashChunk(uint32_t offset, uint32_t byteCount, uint8_t* buffer);
// The whole flash, one chunk read after the other whether or not an earlier
// one failed; 1 when every one of them arrived.
int ReadFlashImage(uint8_t* buffer);
