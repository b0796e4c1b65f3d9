// Drive letter -> device node -> its parent: the letter's mounted-devices
// value names the drive's device interface; the device instance ID is
// rebuilt from it and looked up among all nodes of the device tree, which
// one scan walks once for all its letters.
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
namespace {

// The walk itself; false when the root cannot be located.
bool WalkDeviceTree(std::vector<DEVINST>& nodes) {
  DEVINST root = 0;
  if (CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;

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
  return true;
}

}  // namespace

std::vector<DEVINST> CollectDeviceNodes() {
  std::vector<DEVINST> nodes;
  (void)WalkDeviceTree(nodes);
  return nodes;
}

namespace {

// The fingerprint of an ID: its length and its first, middle and last
// eight bytes, mixed. Cheap enough to take of every ID as it is read.
uint64_t FingerprintOf(const char* text, size_t length) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t first = 0, middle = 0, last = 0;
  if (length >= 8) {
    std::memcpy(&first, text, 8);
    std::memcpy(&middle, text + (length - 8) / 2, 8);
    std::memcpy(&last, text + length - 8, 8);
  } else {
    std::memcpy(&first, text, length);
  }
  uint64_t mixed = (first ^ length) * kMultiplier;
  mixed = (mixed ^ (mixed >> 29) ^ middle) * kMultiplier;
  mixed = (mixed ^ (mixed >> 29) ^ last) * kMultiplier;
  mixed ^= mixed >> 32;
  return mixed != 0 ? mixed : 1;  // 0 stands for no fingerprint
}

// The node's ID into buffer; its length, or -1 when it cannot be read.
long ReadDeviceId(DEVINST node, char (&buffer)[kDeviceIdBytes]) {
  if (CM_Get_Device_IDA(node, buffer, sizeof buffer, 0) != CR_SUCCESS) return -1;
  return static_cast<long>(strnlen(buffer, sizeof buffer - 1));
}

}  // namespace

void DeviceTreeIndex::Walk() {
  if (walked_) return;
  nodes_.clear();
  walked_ = WalkDeviceTree(nodes_);
  if (!walked_) nodes_.clear();
}

bool DeviceTreeIndex::Read(size_t index, const std::string& identifier, bool* matches) {
  char deviceId[kDeviceIdBytes];
  const long length = ReadDeviceId(nodes_[index], deviceId);
  // Nodes are read in walk order, and again only when their read failed.
  if (index == fingerprints_.size()) fingerprints_.push_back(0);
  if (length < 0) return false;
  *matches = identifier.size() == static_cast<size_t>(length) &&
             std::memcmp(deviceId, identifier.data(), identifier.size()) == 0;
  fingerprints_[index] = FingerprintOf(deviceId, static_cast<size_t>(length));
  if (!slots_.empty()) Insert(static_cast<uint32_t>(index));
  return true;
}

bool DeviceTreeIndex::Confirms(size_t index, uint64_t fingerprint, const std::string& identifier) {
  if (fingerprints_[index] != fingerprint) return false;
  char deviceId[kDeviceIdBytes];
  const long length = ReadDeviceId(nodes_[index], deviceId);
  return length >= 0 && identifier.size() == static_cast<size_t>(length) &&
         std::memcmp(deviceId, identifier.data(), identifier.size()) == 0;
}

void DeviceTreeIndex::Insert(uint32_t index) {
  const size_t mask = slots_.size() - 1;
  for (size_t at = fingerprints_[index] & mask;; at = (at + 1) & mask) {
    uint32_t& slot = slots_[at];
    if (slot == 0) {
      slot = index + 1;
      return;
    }
    if (fingerprints_[slot - 1] == fingerprints_[index]) {
      // The same fingerprint twice: the node earlier in walk order is the
      // one looked at first.
      if (index < slot - 1) slot = index + 1;
      return;
    }
  }
}

void DeviceTreeIndex::MakeTable() {
  // At most half full for the whole tree, so that a probe ends soon.
  size_t size = 1024;
  while (size < 2 * nodes_.size()) size *= 2;
  slots_.assign(size, 0);
  for (size_t index = 0; index < read_; ++index) {
    if (fingerprints_[index] != 0) Insert(static_cast<uint32_t>(index));
  }
}

DEVINST DeviceTreeIndex::Find(const std::string& identifier) {
  // After the first lookup: the first node with the ID's fingerprint among
  // those read, its ID read again to make sure. Should it not be the ID
  // (another with the same fingerprint, or a read that fails now), the
  // nodes read after it are looked at in walk order, as a walk would.
  size_t found = SIZE_MAX;
  if (lookups_++ > 0) {
    if (slots_.empty()) MakeTable();
    const uint64_t fingerprint = FingerprintOf(identifier.data(), identifier.size());
    const size_t mask = slots_.size() - 1;
    size_t candidate = SIZE_MAX;
    for (size_t at = fingerprint & mask; slots_[at] != 0; at = (at + 1) & mask) {
      if (fingerprints_[slots_[at] - 1] == fingerprint) {
        candidate = slots_[at] - 1;
        break;
      }
    }
    for (size_t index = candidate; index < read_; ++index) {
      if (Confirms(index, fingerprint, identifier)) {
        found = index;
        break;
      }
    }
  }
  // The nodes whose read failed before it, tried again in order.
  for (size_t i = 0; i < failed_.size() && failed_[i] < found;) {
    const uint32_t index = failed_[i];
    bool matches = false;
    if (!Read(index, identifier, &matches)) {
      ++i;
      continue;
    }
    failed_.erase(failed_.begin() + static_cast<std::ptrdiff_t>(i));
    if (matches) found = index;
  }
  if (found != SIZE_MAX) return nodes_[found];
  // Then on through the tree, as far as the match.
  while (read_ < nodes_.size()) {
    const size_t index = read_++;
    bool matches = false;
    if (!Read(index, identifier, &matches)) {
      failed_.push_back(static_cast<uint32_t>(index));
      continue;
    }
    if (matches) return nodes_[index];
  }
  return 0;
}

DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode) {
  DeviceTreeIndex tree;
  return ResolveUsbParent(rootPath, slashedName, driveNode, tree);
}

DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode,
                         DeviceTreeIndex& tree) {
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

  tree.Walk();
  if (!wellFormed) return 0;

  const DEVINST node = tree.Find(identifier);
  if (node == 0) return 0;
  if (driveNode != nullptr) *driveNode = node;
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return 0;
  return parent;
}
