// Drive letter -> the drive's device node -> its parent, the USB device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/windows_api.h"

// The device tree as one scan of the drive letters sees it: walked once, at
// the first lookup, and each node's device ID read once, so that the
// letters after the first cost a lookup instead of another walk and another
// read of every ID. Of each ID read only a fingerprint is kept (its length
// and three of its 8-byte words, mixed), which the second lookup puts in a
// table; a node found by its fingerprint has its ID read again and compared
// before it is taken. A walk whose root could not be located, and an ID
// whose read failed, are tried again by the next lookup.
class DeviceTreeIndex {
 public:
  // Lists the tree's nodes, unless a walk did already.
  void Walk();
  // The first node in walk order whose device ID is identifier (compared
  // exactly, as the configuration manager gives it); 0 when none has it.
  DEVINST Find(const std::string& identifier);

 private:
  // Reads the node's ID and keeps its fingerprint (false when it cannot be
  // read); matches tells whether it is identifier.
  bool Read(size_t index, const std::string& identifier, bool* matches);
  // Whether the node's ID, read again, is identifier.
  bool Confirms(size_t index, uint64_t fingerprint, const std::string& identifier);
  // The table of the fingerprints read so far, made at the second lookup
  // (a single lookup pays for none) and kept up to date from then on.
  void MakeTable();
  void Insert(uint32_t index);

  bool walked_ = false;
  std::vector<DEVINST> nodes_;
  std::vector<uint64_t> fingerprints_;  // per node read, its ID's fingerprint; 0: its read failed
  size_t read_ = 0;                     // nodes_[0, read_) have been read
  std::vector<uint32_t> failed_;        // the nodes below read_ whose read failed, in order
  size_t lookups_ = 0;
  std::vector<uint32_t> slots_;         // node index + 1; 0 for an empty slot
};

// The parent node of the drive at rootPath ("E:\", only the first two
// characters are used), found through its mounted-devices value; 0 when it
// cannot be found (0 is never a node here). driveNode, when given, is set
// to the drive's own node once that is found. slashedName: a name (such as
// a product name "DVD/RW"; null or "" for none) whose '/' after its first
// character says that the device field holds a '/', which the value writes
// as its second '#'. The tree is the scan's: walked at the first call.
DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode,
                         DeviceTreeIndex& tree);
// The same over a tree of its own, walked for this call alone.
DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode);

// Every node of the device tree but the root, in walk order; empty when the
// root cannot be located.
std::vector<DEVINST> CollectDeviceNodes();
