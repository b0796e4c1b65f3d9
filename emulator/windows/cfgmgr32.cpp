// The configuration-manager functions over the emulated machine's device
// tree, with Windows' CR_* results. Every call is counted and can be made to
// fail through the machine's fault plan (CR_FAILURE).
#include <cstring>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"

using emu::Api;
using emu::Current;
using emu::DevNode;
using emu::Machine;

namespace {

constexpr ULONG kLocateFlags = 0x00000007;       // NORMAL, PHANTOM, CANCELREMOVE, NOVALIDATION
constexpr ULONG kLastProperty = 0x00000025;      // highest CM_DRP_* value
constexpr CONFIGRET kInvalidProperty = 0x00000035;  // CR_INVALID_PROPERTY

// The common checks of the tree navigation calls: output pointer, flags and
// node, in Windows' order. The output is cleared once it is known to be
// writable, so that a failed call leaves no stale handle behind.
CONFIGRET StartNavigation(Machine& m, Api api, PDEVINST out, DEVINST node, ULONG flags,
                          const DevNode** found) {
  const bool fail = m.faults.Check(api);
  if (out == nullptr) return CR_INVALID_POINTER;
  *out = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  *found = m.devices.Find(node);
  if (*found == nullptr) return CR_INVALID_DEVNODE;
  if (fail) return CR_FAILURE;
  return CR_SUCCESS;
}

CONFIGRET Answer(PDEVINST out, uint32_t node) {
  if (node == 0) return CR_NO_SUCH_DEVNODE;
  *out = node;
  return CR_SUCCESS;
}

bool SameDeviceId(const std::string& a, const char* b) {
  // Device instance IDs are compared without regard to letter case.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const bool fail = m.faults.Check(Api::CM_Locate_DevNodeA);
  if (devInst == nullptr) return CR_INVALID_POINTER;
  *devInst = 0;
  if ((flags & ~kLocateFlags) != 0) return CR_INVALID_FLAG;
  if (fail || m.devices.failLocate) return CR_FAILURE;
  // No ID, or an empty one, names the root of the tree.
  if (deviceId == nullptr || deviceId[0] == '\0') {
    *devInst = m.devices.Root();
    return CR_SUCCESS;
  }
  for (uint32_t node = 1; node <= m.devices.Size(); ++node) {
    if (SameDeviceId(m.devices.Find(node)->deviceId, deviceId)) {
      *devInst = node;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const DevNode* node = nullptr;
  const CONFIGRET result = StartNavigation(m, Api::CM_Get_Child, child, devInst, flags, &node);
  return result != CR_SUCCESS ? result : Answer(child, node->firstChild);
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const DevNode* node = nullptr;
  const CONFIGRET result =
      StartNavigation(m, Api::CM_Get_Sibling, sibling, devInst, flags, &node);
  return result != CR_SUCCESS ? result : Answer(sibling, node->nextSibling);
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const DevNode* node = nullptr;
  const CONFIGRET result = StartNavigation(m, Api::CM_Get_Parent, parent, devInst, flags, &node);
  if (result != CR_SUCCESS) return result;
  if (node->failParent) return CR_FAILURE;
  // The root has no parent.
  return Answer(parent, node->parent);
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST devInst, PCHAR buffer, ULONG bufferLen, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const bool fail = m.faults.Check(Api::CM_Get_Device_IDA);
  if (buffer == nullptr) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  const DevNode* node = m.devices.Find(devInst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  if (fail || node->failDeviceId) return CR_FAILURE;
  const std::string& id = node->deviceId;
  if (id.size() >= bufferLen) {
    // As much of the ID as fits, without a terminator.
    if (bufferLen != 0) std::memcpy(buffer, id.data(), bufferLen);
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, id.c_str(), id.size() + 1);
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property,
                                                   PULONG regDataType, PVOID buffer,
                                                   PULONG length, ULONG flags) {
  emu::ApiLock lock;
  Machine& m = Current();
  const bool fail = m.faults.Check(Api::CM_Get_DevNode_Registry_PropertyA);
  if (length == nullptr) return CR_INVALID_POINTER;
  if (buffer == nullptr && *length != 0) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  if (property == 0 || property > kLastProperty) return kInvalidProperty;
  const DevNode* node = m.devices.Find(devInst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  if (fail) return CR_FAILURE;
  // The emulated nodes carry only their hardware IDs.
  if (property != CM_DRP_HARDWAREID) return CR_NO_SUCH_VALUE;
  std::vector<uint8_t> data;
  if (node->rawHardwareIdProperty) {
    data = *node->rawHardwareIdProperty;
  } else if (!node->hardwareIds.empty()) {
    data = emu::MultiSz(node->hardwareIds);
  } else {
    return CR_NO_SUCH_VALUE;
  }
  if (regDataType != nullptr) *regDataType = REG_MULTI_SZ;
  const ULONG size = static_cast<ULONG>(data.size());
  if (*length < size) {
    *length = size;  // nothing is copied
    return CR_BUFFER_SMALL;
  }
  if (size != 0) std::memcpy(buffer, data.data(), size);
  *length = size;
  return CR_SUCCESS;
}
