// USB vendor ID, product ID and revision from the first entry of a node's
// hardware ID list (USB\VID_vvvv&PID_pppp&REV_rrrr).
#include "devloc/windows/usb_identity.h"

#include <cstring>
#include <string>

#include "devloc/ascii_text.h"

namespace {

constexpr ULONG kHardwareIdBytes = 1024;
constexpr size_t kValueChars = 4;

// The up to four characters after the marker's first occurrence; empty when
// the marker does not occur.
void CopyValue(const std::string& entry, const char* marker, char* field) {
  const size_t at = entry.find(marker);
  std::string value;
  if (at != std::string::npos) value = entry.substr(at + std::strlen(marker), kValueChars);
  std::memcpy(field, value.c_str(), value.size() + 1);
}

}  // namespace

bool ReadUsbIdentity(DEVINST node, char* vendorId, char* productId, char* revision) {
  char list[kHardwareIdBytes] = {};
  ULONG length = sizeof list;
  if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_HARDWAREID, nullptr, list, &length, 0) !=
      CR_SUCCESS) {
    return false;
  }
  // The first entry ends at its NUL, or with the data when a malformed list
  // has none.
  const size_t returned = length < sizeof list ? length : sizeof list;
  const void* nul = std::memchr(list, 0, returned);
  const size_t entryLength =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - list) : returned;
  std::string entry(list, entryLength);
  UpperCaseAscii(&entry);
  CopyValue(entry, "VID_", vendorId);
  CopyValue(entry, "PID_", productId);
  CopyValue(entry, "REV_", revision);
  return true;
}
