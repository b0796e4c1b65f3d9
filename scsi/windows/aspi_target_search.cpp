// The Windows 9x registry search for a drive letter's SCSI device: the SCSI
// devices that the configuration manager lists, and the one among them with
// the drive's letter (its identity, target and LUN).
#include "scsi/windows/aspi_target_search.h"

#include <cstdlib>
#include <cstring>

#include "win32/windows_api.h"

namespace {

constexpr DWORD kKeyNameSize = 256;
constexpr DWORD kHardwareKeySize = 256;
constexpr size_t kMaxHardwareKeys = 26;
constexpr DWORD kIdentityPartSize = kAspiIdentityPartSize;
constexpr DWORD kLetterSize = 2;         // one letter and its terminator
constexpr DWORD kNumberSize = 3;         // two decimal digits and the terminator

// Reads a text value into size bytes and terminates it. A value that cannot
// be read, or that fills the buffer without a terminator, gives false and an
// empty text.
bool ReadText(HKEY key, const char* name, char* text, DWORD size) {
  DWORD got = size;
  const LONG rc =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &got);
  if (rc == ERROR_SUCCESS && got <= size) {
    if (got == 0) {
      text[0] = '\0';
      return true;
    }
    if (text[got - 1] == '\0') return true;
    if (got < size) {
      text[got] = '\0';
      return true;
    }
  }
  text[0] = '\0';
  return false;
}

// A decimal value of at most two digits; a value that cannot be read is 0.
uint8_t ReadNumber(HKEY key, const char* name) {
  char text[kNumberSize];
  ReadText(key, name, text, sizeof text);
  return static_cast<uint8_t>(std::strtol(text, nullptr, 10));
}

char* CopyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

struct HardwareKeyList {
  char* keys[kMaxHardwareKeys] = {};
  size_t count = 0;

  ~HardwareKeyList() {
    for (size_t i = 0; i < count; ++i) HeapFree(GetProcessHeap(), 0, keys[i]);
  }
};

// The hardware keys of the SCSI devices present, in enumeration order.
// False when the list cannot be built whole.
bool ListScsiDevices(HardwareKeyList* list) {
  HKEY enumKey;
  if (RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ENUMERATE_SUB_KEYS,
                    &enumKey) != ERROR_SUCCESS) {
    return false;
  }
  bool complete = true;
  for (DWORD index = 0;; ++index) {
    char name[kKeyNameSize];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(enumKey, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY entry;
    if (RegOpenKeyExA(enumKey, name, 0, KEY_QUERY_VALUE, &entry) != ERROR_SUCCESS) break;
    char hardwareKey[kHardwareKeySize];
    // Entries without a readable hardware key are skipped; matching entries
    // beyond the list's room are left out.
    if (ReadText(entry, "HardWareKey", hardwareKey, sizeof hardwareKey) &&
        std::strstr(hardwareKey, "SCSI\\") != nullptr && list->count < kMaxHardwareKeys) {
      char* copy = CopyText(hardwareKey);
      if (copy == nullptr) {
        // A search that cannot see every entry could pick the wrong one.
        complete = false;
        RegCloseKey(entry);
        break;
      }
      list->keys[list->count++] = copy;
    }
    RegCloseKey(entry);
  }
  RegCloseKey(enumKey);
  return complete;
}

// The first listed device whose drive letter is the drive's.
bool MatchDriveLetter(const HardwareKeyList& list, uint32_t driveIndex,
                      AspiRegistryDevice* match) {
  HKEY enumKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_QUERY_VALUE, &enumKey) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (size_t i = 0; i < list.count && !found; ++i) {
    HKEY device;
    if (RegOpenKeyExA(enumKey, list.keys[i], 0, KEY_QUERY_VALUE, &device) != ERROR_SUCCESS) {
      continue;
    }
    char letter[kLetterSize];
    if (ReadText(device, "CurrentDriveLetterAssignment", letter, sizeof letter) &&
        letter[0] >= 'A' && letter[0] <= 'Z' &&
        static_cast<uint32_t>(letter[0] - 'A') == driveIndex) {
      static const char* const kIdentityParts[] = {"Manufacturer", "ProductId", "RevisionLevel"};
      match->identity[0] = '\0';
      for (const char* part : kIdentityParts) {
        char text[kIdentityPartSize];
        ReadText(device, part, text, sizeof text);
        std::strcat(match->identity, text);
      }
      match->target = ReadNumber(device, "SCSITargetID");
      match->lun = ReadNumber(device, "SCSILUN");
      found = true;
    }
    RegCloseKey(device);
  }
  RegCloseKey(enumKey);
  return found;
}

}  // namespace

bool FindAspiRegistryDevice(uint32_t driveIndex, AspiRegistryDevice* device) {
  HardwareKeyList list;
  if (!ListScsiDevices(&list)) return false;
  return MatchDriveLetter(list, driveIndex, device);
}
