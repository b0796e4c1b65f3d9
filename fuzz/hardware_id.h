// Fuzz entry: the hardware-ID property of a USB device node, exactly the
// input's bytes, through ReadUsbIdentity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devloc/windows/usb_identity.h"
#include "emulator/machine.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

namespace hardware_id {

constexpr uint8_t kUnwritten = 0xA5;
constexpr size_t kListBytes = 1024;  // what the product reads at most

// The up to four characters after the marker's first occurrence in the
// upper-cased first entry.
inline std::string After(const std::string& entry, const char* marker) {
  const size_t found = entry.find(marker);
  if (found == std::string::npos) return std::string();
  return entry.substr(found + std::strlen(marker), 4);
}

// A field as written: its text up to the NUL within the 10 bytes, at most
// four characters, equal to the expected text, and the bytes after the NUL
// left as they were.
inline void CheckField(const char* field, const std::string& expected) {
  const void* nul = std::memchr(field, 0, kIdentityFieldSize);
  FUZZ_CHECK(nul != nullptr);
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - field);
  FUZZ_CHECK(length <= 4);
  FUZZ_CHECK(std::string(field, length) == expected);
  for (size_t i = length + 1; i < kIdentityFieldSize; ++i) {
    FUZZ_CHECK(static_cast<uint8_t>(field[i]) == kUnwritten);
  }
}

}  // namespace hardware_id

inline int HardwareId(const uint8_t* data, size_t size) {
  using namespace hardware_id;
  emu::Machine machine;
  const uint32_t node = machine.devices.Add(machine.devices.Root(), "USB\\VID_3A7C&PID_01D6\\1");
  machine.devices.Find(node)->rawHardwareIdProperty = std::vector<uint8_t>(data, data + size);

  OnFreshMachine(machine, [&] {
    char fields[3][kIdentityFieldSize];
    std::memset(fields, kUnwritten, sizeof fields);
    const int result = ReadUsbIdentity(node, fields[0], fields[1], fields[2]);

    // A list longer than the buffer is not read; a property that was not
    // read writes no field. (An empty property may count as absent.)
    if (size > kListBytes) FUZZ_CHECK(result == 0);
    if (size > 0 && size <= kListBytes) FUZZ_CHECK(result == 1);
    if (result == 0) {
      for (const char* field : fields) {
        for (size_t i = 0; i < kIdentityFieldSize; ++i) {
          FUZZ_CHECK(static_cast<uint8_t>(field[i]) == kUnwritten);
        }
      }
      return;
    }
    FUZZ_CHECK(result == 1);
    // The first entry ends at its NUL or with the data.
    const uint8_t* nul =
        size != 0 ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    std::string entry(reinterpret_cast<const char*>(data),
                      nul != nullptr ? static_cast<size_t>(nul - data) : size);
    std::transform(entry.begin(), entry.end(), entry.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    CheckField(fields[0], After(entry, "VID_"));
    CheckField(fields[1], After(entry, "PID_"));
    CheckField(fields[2], After(entry, "REV_"));
  });
  return 0;
}

}  // namespace fuzz
