// Opening the channel on a drive letter through the transport selector. A
// file of its own, so that a program with another transport (Linux) does not
// link the selector and the Windows transports behind it.
#include "bridge/DeviceChannel.h"

int OpenDeviceChannel(uint32_t driveIndex) {
  if (driveIndex > kLastDriveIndex) return 0;
  return OpenDeviceChannel(driveIndex,
                           [driveIndex] { return g_DeviceChannel.selector.OpenDrive(driveIndex); });
}
