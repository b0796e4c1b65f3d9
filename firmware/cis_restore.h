// Writing the saved CIS block back, verified by reading back.
#pragma once

#include <cstdint>

#include "bridge/bridge_commands.h"
#include "firmware/failure.h"

// Writes saved (kCisBlockSize bytes) into the CIS area and reads it back, up
// to four passes; ok when a read-back matched. A pass that failed says why:
// the write's result when the write failed (the read-back then differs),
// else the read's, else the comparison; the failure of the last pass is
// kept, under "CIS restore".
JobResult RestoreCisWithRetries(DeviceChannel& channel, const uint8_t* saved);
