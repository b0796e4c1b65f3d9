// Drive letter -> the drive's device node -> its parent (the USB device).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows_api.h"

// Every node of the device tree but the root, in walk order; refilled by each
// resolution.
extern std::vector<DEVINST> g_DeviceNodes;

DEVINST ResolveDriveDevice(const char* rootPath, const char* hint, DEVINST* driveNode);
void CollectDeviceNodes();
