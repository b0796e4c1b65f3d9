// What the registry of a Windows 9x system says of a drive letter's SCSI
// device: its identity, target and LUN, which the ASPI transport looks for
// on its host adapters.
#pragma once

#include <cstdint>

// Each of the three identity values (manufacturer, product, revision) is
// read into this many bytes; the identity is the three joined.
constexpr uint32_t kAspiIdentityPartSize = 20;
// The part of the identity that a device's INQUIRY data must match: vendor
// 8, product 16, revision 4 characters.
constexpr uint32_t kAspiIdentityLength = 28;

struct AspiRegistryDevice {
  char identity[3 * kAspiIdentityPartSize];
  uint8_t target = 0;
  uint8_t lun = 0;
};

// Searches the configuration manager's registry for the drive's SCSI
// device. True when found; the device is complete only then.
bool FindAspiRegistryDevice(uint32_t driveIndex, AspiRegistryDevice* device);
