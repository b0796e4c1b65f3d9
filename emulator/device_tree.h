// The configuration manager's device tree. Node handles are 1-based indexes
// (0 stands for no node); node 1 is the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace emu {

struct DevNode {
  uint32_t parent = 0;
  uint32_t firstChild = 0;
  uint32_t lastChild = 0;
  uint32_t nextSibling = 0;
  std::string deviceId;  // as added: FindByDeviceId looks up this value
  std::vector<std::string> hardwareIds;
  // When set, CM_DRP_HARDWAREID returns exactly these bytes instead of the
  // REG_MULTI_SZ built from hardwareIds (malformed properties).
  std::optional<std::vector<uint8_t>> rawHardwareIdProperty;
  bool failDeviceId = false;  // CM_Get_Device_IDA fails for this node
  bool failParent = false;    // CM_Get_Parent fails for this node
};

class DeviceTree {
 public:
  DeviceTree();

  uint32_t Root() const { return 1; }
  // Appends a node as the last child of parent and returns its handle.
  uint32_t Add(uint32_t parent, const std::string& deviceId,
               std::vector<std::string> hardwareIds = {});
  DevNode* Find(uint32_t node);
  const DevNode* Find(uint32_t node) const;
  // The first node added with exactly this device ID; 0 when none has it.
  uint32_t FindByDeviceId(const std::string& deviceId) const;
  size_t Size() const { return nodes_.size(); }

  bool failLocate = false;  // CM_Locate_DevNodeA fails

 private:
  std::vector<DevNode> nodes_;
  // Device ID -> the first node that has it, so that a lookup does not walk
  // the tree (a machine file of many nodes looks up each one's parent).
  std::unordered_map<std::string, uint32_t> byDeviceId_;
};

// The REG_MULTI_SZ bytes of a hardware-ID list.
std::vector<uint8_t> MultiSz(const std::vector<std::string>& entries);

}  // namespace emu
