// Drive letter -> the drive's device node -> its parent, the USB device.
#pragma once

#include <vector>

#include "platform/windows_api.h"

// The parent node of the drive at rootPath ("E:\", only the first two
// characters are used), found through its mounted-devices value; 0 when it
// cannot be found (0 is never a node here). driveNode, when given, is set
// to the drive's own node once that is found. hint: a path whose '/' after
// its first character means the value's second '#' belongs to the device
// field.
DEVINST ResolveUsbParent(const char* rootPath, const char* hint, DEVINST* driveNode);

// Every node of the device tree but the root, in walk order; empty when the
// root cannot be located.
std::vector<DEVINST> CollectDeviceNodes();
