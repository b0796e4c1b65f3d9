// Writing the saved CIS block back, verified by reading back.
#pragma once

#include <cstdint>

#include "bridge/BridgeCommands.h"

// Writes saved (kCisBlockSize bytes) into the CIS area and reads it back, up
// to four passes; true when a read-back matched.
[[nodiscard]] bool RestoreCisWithRetries(DeviceChannel& channel, const uint8_t* saved);
