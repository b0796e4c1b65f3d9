// Drive letter -> device node -> its parent: the letter's mounted-devices
// value names the drive's device interface; the device instance ID is
// rebuilt from it and looked up among all nodes of the device tree.
#include "devloc/windows/drive_resolve.h"

#include <cstring>
#include <string>

#include "devloc/ascii_text.h"

namespace {

constexpr DWORD kValueBytes = 512;
constexpr size_t kValueUnits = kValueBytes / 2;
constexpr size_t kFieldChars = 127;
constexpr ULONG kDeviceIdBytes = 256;

// The three fields of a device interface path: bus, device, instance.
struct Field {
  char text[kFieldChars + 1] = {};
  size_t length = 0;
  bool ended = false;     // its NUL has been seen; later units are not text
  bool tooLong = false;
  bool notAscii = false;

  void Append(uint16_t unit) {
    if (ended) return;
    if (unit == 0) {
      ended = true;
      return;
    }
    if (unit > 0x7F) notAscii = true;
    if (length == kFieldChars) {
      tooLong = true;
      return;
    }
    text[length++] = static_cast<char>(unit & 0xFF);
  }
  bool Usable() const { return !tooLong && !notAscii; }
};

// Whether the name has a '/' after its first character: the device field
// then holds a '/', written as the value's second '#'.
bool NameHoldsSlash(const char* slashedName) {
  if (slashedName == nullptr) return false;
  const char* slash = std::strchr(slashedName, '/');
  return slash != nullptr && slash != slashedName;
}

// Splits the value at '#'. When secondHashIsSlash, the second '#' stays in
// the device field as '/'. The interface class GUID after the instance
// field is ignored.
void SplitFields(const BYTE* value, bool secondHashIsSlash, Field fields[3]) {
  size_t field = 0;
  size_t separators = 0;
  for (size_t i = 0; i < kValueUnits; ++i) {
    const uint16_t unit = static_cast<uint16_t>(value[2 * i] | (value[2 * i + 1] << 8));
    if (unit == '#') {
      ++separators;
      if (secondHashIsSlash && separators == 2) {
        fields[1].Append('/');
        continue;
      }
      if (++field > 2) return;
      continue;
    }
    fields[field].Append(unit);
  }
}

// bus "\" device "\" instance, upper-cased; false for a path not of the
// expected form, which then matches no node.
bool BuildIdentifier(const Field fields[3], std::string* identifier) {
  for (size_t i = 0; i < 3; ++i) {
    if (!fields[i].Usable()) return false;
  }
  const char* lastBackslash = std::strrchr(fields[0].text, '\\');
  if (lastBackslash == nullptr) return false;
  *identifier = std::string(lastBackslash + 1) + "\\" + fields[1].text + "\\" + fields[2].text;
  UpperCaseAscii(identifier);
  return true;
}

}  // namespace

// Lists every node of the device tree but the root: the root's children,
// then its later siblings (it has none) with theirs. For the children C1..Cn
// of a node the order is C1, then C2 and the nodes below C2, and so on to Cn
// and the nodes below it, and last the nodes below C1. The pending work is
// kept on a heap stack, so that neither many siblings nor a deep tree grows
// the call stack.
std::vector<DEVINST> CollectDeviceNodes() {
  std::vector<DEVINST> nodes;
  DEVINST root = 0;
  if (CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return nodes;

  struct Visit {
    DEVINST node;
    bool laterSiblings;  // list the later siblings of node; else its children
  };
  std::vector<Visit> work;
  work.push_back({root, true});
  work.push_back({root, false});
  while (!work.empty()) {
    const Visit visit = work.back();
    work.pop_back();
    DEVINST next = 0;
    if (visit.laterSiblings) {
      if (CM_Get_Sibling(&next, visit.node, 0) != CR_SUCCESS) continue;
      nodes.push_back(next);
      work.push_back({next, true});   // the siblings after next, once ...
      work.push_back({next, false});  // ... the nodes below next are listed
    } else {
      if (CM_Get_Child(&next, visit.node, 0) != CR_SUCCESS) continue;
      nodes.push_back(next);
      work.push_back({next, false});  // the nodes below the first child, once ...
      work.push_back({next, true});   // ... its later siblings are listed
    }
  }
  return nodes;
}

DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode) {
  char letter[3] = {};
  for (size_t i = 0; i < 2 && rootPath != nullptr && rootPath[i] != '\0'; ++i) {
    letter[i] = rootPath[i];
  }
  char valueName[32];
  wsprintfA(valueName, "\\DosDevices\\%s", letter);

  BYTE value[kValueBytes];
  std::memset(value, 0, sizeof value);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &key) == 0) {
    DWORD size = sizeof value;
    // A missing or longer value may leave anything in the buffer: start over
    // from zeros, as for no value at all.
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, value, &size) != 0) {
      std::memset(value, 0, sizeof value);
    }
    RegCloseKey(key);
  }

  Field fields[3];
  SplitFields(value, NameHoldsSlash(slashedName), fields);
  std::string identifier;
  const bool wellFormed = BuildIdentifier(fields, &identifier);

  const std::vector<DEVINST> nodes = CollectDeviceNodes();
  if (!wellFormed) return 0;

  for (DEVINST node : nodes) {
    char deviceId[kDeviceIdBytes];
    if (CM_Get_Device_IDA(node, deviceId, sizeof deviceId, 0) != CR_SUCCESS) continue;
    if (identifier != deviceId) continue;
    if (driveNode != nullptr) *driveNode = node;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return 0;
    return parent;
  }
  return 0;
}
