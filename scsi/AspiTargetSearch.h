// Where a drive letter's device sits on the ASPI side of a Windows 9x
// system: host adapter, target and LUN.
#pragma once

#include <cstdint>

class AspiTransport;
struct AspiAddress;

// Searches the configuration manager's registry for the drive's SCSI device
// and asks every host adapter through the transport's loaded manager. True
// when found; the address is stored only then.
bool FindAspiTarget(uint32_t driveIndex, AspiTransport* transport, AspiAddress* address);
