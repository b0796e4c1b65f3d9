// USB vendor ID, product ID and revision from a node's hardware ID.
#pragma once

#include "devloc/product_ids.h"
#include "win32/windows_api.h"

// Reads the node's hardware ID list and copies the up to four characters
// after VID_, PID_ and REV_ of its first entry (upper-cased; empty for a
// marker that is missing) into the three fields of kIdentityFieldSize
// bytes. True when the list was read; on false the fields are untouched.
bool ReadUsbIdentity(DEVINST node, char* vendorId, char* productId, char* revision);
