// The firmware's version: the four bytes of its stamp, as the image and the
// flash hold them, compared whole and printed as "%x.%x.%x.%x".
#pragma once

#include <cstdint>
#include <string>

struct FirmwareVersion {
  uint8_t bytes[4];  // in the order of the stamp, which is the order printed

  // The version of a stamp of four bytes.
  static FirmwareVersion FromStamp(const uint8_t* stamp);
  // "3.20.13.3": each byte in lower-case hex without leading zeros.
  std::string Text() const;
};

bool operator==(const FirmwareVersion& a, const FirmwareVersion& b);
bool operator!=(const FirmwareVersion& a, const FirmwareVersion& b);
