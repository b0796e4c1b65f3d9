// Small builders for device-location tests: mounted-devices values given as
// UTF-16 code units, and device nodes planted below a parent of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/machine.h"

namespace tk930s_test {

constexpr const char* kCdRomGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// UTF-16LE bytes of the code units, without a terminator.
std::vector<uint8_t> Utf16Bytes(const std::u16string& units);
std::u16string Widen(const std::string& ascii);

// \DosDevices\<letter>: as REG_BINARY holding exactly these bytes.
void SetMountedValue(emu::Machine& machine, char letter, std::vector<uint8_t> bytes);

struct Planted {
  uint32_t parent = 0;
  uint32_t node = 0;
};

// A node with the given device ID below a parent made for it alone, below
// the root, so that every planted node has a parent of its own.
Planted PlantWithParent(emu::Machine& machine, const std::string& deviceId);

}  // namespace tk930s_test
