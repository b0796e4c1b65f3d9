// Drive letter -> the drive's device node -> its parent, the USB device.
#pragma once

#include <vector>

#include "win32/windows_api.h"

// The parent node of the drive at rootPath ("E:\", only the first two
// characters are used), found through its mounted-devices value; 0 when it
// cannot be found (0 is never a node here). driveNode, when given, is set
// to the drive's own node once that is found. slashedName: a name (such as
// a product name "DVD/RW"; null or "" for none) whose '/' after its first
// character says that the device field holds a '/', which the value writes
// as its second '#'.
DEVINST ResolveUsbParent(const char* rootPath, const char* slashedName, DEVINST* driveNode);

// Every node of the device tree but the root, in walk order; empty when the
// root cannot be located.
std::vector<DEVINST> CollectDeviceNodes();
