// Opening and closing bridge access through the access and update flag
// registers.
#include "bridge/bridge_access.h"

#include "bridge/bridge_commands.h"

namespace {

constexpr uint8_t kAccessOpen = 0x00;
constexpr uint8_t kAccessClosed = 0x02;

}  // namespace

void ChangeUpdateFlag(DeviceChannel& channel, bool set) {
  uint8_t value = 0;
  if (!ReadBridgeRegister(channel, kRegisterUpdateFlag, &value).Good()) return;
  const bool isSet = (value & kUpdateFlagBit) != 0;
  if (isSet == set) return;
  value = static_cast<uint8_t>(set ? value | kUpdateFlagBit : value & ~kUpdateFlagBit);
  (void)WriteBridgeRegister(channel, kRegisterUpdateFlag, value);
}

void OpenBridgeAccess(DeviceChannel& channel) {
  (void)WriteBridgeRegister(channel, kRegisterAccessControl, kAccessOpen);
  ChangeUpdateFlag(channel, true);
}

void CloseBridgeAccess(DeviceChannel& channel) {
  (void)WriteBridgeRegister(channel, kRegisterAccessControl, kAccessClosed);
  ChangeUpdateFlag(channel, false);
}
