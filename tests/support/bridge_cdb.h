// Command blocks of the bridge's vendor command, built independently of the
// product code, for tests that drive the bridge model or check the log.
#pragma once

#include <cstdint>
#include <vector>

namespace tk930s_test {

// EE 01 a3 a2 a1 a0 op 00 01 00 ... 00
std::vector<uint8_t> RegisterCdb(uint32_t address, uint8_t op);
// EE 80 s3 s2 s1 s0 area c1 c0 00 00 dir 00 35 00 00
std::vector<uint8_t> MemoryCdb(uint8_t area, uint32_t start, uint16_t count, uint8_t direction);

constexpr uint8_t kRegWrite = 0x05;
constexpr uint8_t kRegRead = 0x04;
constexpr uint8_t kAreaCis = 0x80;
constexpr uint8_t kAreaFlash = 0x81;
constexpr uint8_t kDirWrite = 0x00;
constexpr uint8_t kDirRead = 0x01;

}  // namespace tk930s_test
