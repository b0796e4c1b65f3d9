// Writing the saved CIS block back into the bridge's CIS area, verified by
// reading it back, with up to four passes.
#include "firmware/CisRestore.h"

#include <cstring>

#include "firmware/Passes.h"

bool RestoreCisWithRetries(DeviceChannel& channel, const uint8_t* saved) {
  // Zeroed once: every pass reads into it again.
  uint8_t readBack[kCisBlockSize];
  std::memset(readBack, 0, sizeof readBack);
  return RunPasses([&] {
    // The write's own result is not examined: the read-back decides.
    (void)WriteCisBlock(channel, saved);
    (void)ReadCisBlock(channel, readBack);
    return std::memcmp(saved, readBack, kCisBlockSize) == 0;
  });
}
