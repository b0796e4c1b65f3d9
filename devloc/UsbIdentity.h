// USB vendor ID, product ID and revision from a node's hardware ID.
#pragma once

#include "platform/windows_api.h"

constexpr size_t kIdentityFieldSize = 10;

int ReadUsbIdentity(DEVINST node, char* vendorId, char* productId, char* revision);
