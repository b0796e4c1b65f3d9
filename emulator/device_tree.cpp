// The configuration manager's device tree: nodes in a vector, linked to their
// parent, first and last child and next sibling, and found by device ID.
#include "emulator/device_tree.h"

namespace emu {

DeviceTree::DeviceTree() {
  nodes_.emplace_back();
  nodes_.back().deviceId = "HTREE\\ROOT\\0";
  byDeviceId_.emplace(nodes_.back().deviceId, Root());
}

uint32_t DeviceTree::Add(uint32_t parent, const std::string& deviceId,
                         std::vector<std::string> hardwareIds) {
  const uint32_t node = static_cast<uint32_t>(nodes_.size() + 1);
  DevNode entry;
  entry.parent = parent;
  entry.deviceId = deviceId;
  entry.hardwareIds = std::move(hardwareIds);
  nodes_.push_back(std::move(entry));
  byDeviceId_.emplace(deviceId, node);  // keeps an earlier node of the same ID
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
  const auto found = byDeviceId_.find(deviceId);
  return found == byDeviceId_.end() ? 0 : found->second;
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
