// Reading a version from its stamp, printing and comparing it.
#include "firmware/firmware_version.h"

#include <cstdio>
#include <cstring>

FirmwareVersion FirmwareVersion::FromStamp(const uint8_t* stamp) {
  FirmwareVersion version;
  std::memcpy(version.bytes, stamp, sizeof version.bytes);
  return version;
}

std::string FirmwareVersion::Text() const {
  char text[16];
  std::snprintf(text, sizeof text, "%x.%x.%x.%x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

bool operator==(const FirmwareVersion& a, const FirmwareVersion& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool operator!=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(a == b); }
