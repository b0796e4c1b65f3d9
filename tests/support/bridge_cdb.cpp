/*
 * Lays out the bridge's two 16-byte vendor commands byte by byte, with addresses and counts most
 * significant byte first and unset bytes left zero.
 */
#include "tests/support/bridge_cdb.h"

namespace tk930s_test {

// Address 0x000103CF fills bytes 2 to 5 with 00 01 03 CF.
std::vector<uint8_t> RegisterCdb(uint32_t address, uint8_t op) {
  std::vector<uint8_t> cdb(16, 0);
  cdb[0] = 0xEE;
  cdb[1] = 0x01;
  cdb[2] = static_cast<uint8_t>(address >> 24);
  cdb[3] = static_cast<uint8_t>(address >> 16);
  cdb[4] = static_cast<uint8_t>(address >> 8);
  cdb[5] = static_cast<uint8_t>(address);
  cdb[6] = op;
  cdb[8] = 0x01;
  return cdb;
}

std::vector<uint8_t> MemoryCdb(uint8_t area, uint32_t start, uint16_t count, uint8_t direction) {
  std::vector<uint8_t> cdb(16, 0);
  cdb[0] = 0xEE;
  cdb[1] = 0x80;
  cdb[2] = static_cast<uint8_t>(start >> 24);
  cdb[3] = static_cast<uint8_t>(start >> 16);
  cdb[4] = static_cast<uint8_t>(start >> 8);
  cdb[5] = static_cast<uint8_t>(start);
  cdb[6] = area;
  // A count of 0x1000 becomes 10 00.
  cdb[7] = static_cast<uint8_t>(count >> 8);
  cdb[8] = static_cast<uint8_t>(count);
  cdb[11] = direction;
  cdb[13] = 0x35;
  return cdb;
}

}  // namespace tk930s_test
