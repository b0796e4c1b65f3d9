// Bridge access for the update: the access register opened and the update
// flag set before the update, both undone after it.
#pragma once

#include "bridge/device_channel.h"

// Writes the access register (kRegisterAccessControl) 0x00, then sets bit 0
// of the update flag register (kRegisterUpdateFlag). What the commands
// answer does not change what follows, so nothing is returned.
void OpenBridgeAccess(DeviceChannel& channel);
// The reverse: the access register written 0x02, then the update flag's
// bit 0 cleared.
void CloseBridgeAccess(DeviceChannel& channel);
// Sets bit 0 of the update flag register (or clears it) by a
// read-modify-write that writes only when the bit must change. A read that
// failed writes nothing: its zero would clear the other bits.
void ChangeUpdateFlag(DeviceChannel& channel, bool set);
