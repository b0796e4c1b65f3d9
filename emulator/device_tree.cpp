#include "emulator/device_tree.h"

namespace emu {

DeviceTree::DeviceTree() {
  nodes_.emplace_back();
  nodes_.back().deviceId = "HTREE\\ROOT\\0";
}

uint32_t DeviceTree::Add(uint32_t parent, const std::string& deviceId,
                         std::vector<std::string> hardwareIds) {
  const uint32_t node = static_cast<uint32_t>(nodes_.size() + 1);
  DevNode entry;
  entry.parent = parent;
  entry.deviceId = deviceId;
  entry.hardwareIds = std::move(hardwareIds);
  nodes_.push_back(std::move(entry));
  if (DevNode* up = Find(parent)) {
    if (up->lastChild == 0) {
      up->firstChild = node;
    } else {
      nodes_[up->lastChild - 1].nextSibling = node;
    }
    up->lastChild = node;
  }
  return node;
}

DevNode* DeviceTree::Find(uint32_t node) {
  if (node == 0 || node > nodes_.size()) return nullptr;
  return &nodes_[node - 1];
}

const DevNode* DeviceTree::Find(uint32_t node) const {
  if (node == 0 || node > nodes_.size()) return nullptr;
  return &nodes_[node - 1];
}

uint32_t DeviceTree::FindByDeviceId(const std::string& deviceId) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].deviceId == deviceId) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

std::vector<uint8_t> MultiSz(const std::vector<std::string>& entries) {
  std::vector<uint8_t> out;
  for (const std::string& entry : entries) {
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

}  // namespace emu
