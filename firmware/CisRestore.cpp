// Writing the saved CIS block back into the bridge's CIS area, verified by
// reading it back, with up to four passes.
#include "firmware/CisRestore.h"

#include <cstdio>
#include <cstring>

#include "bridge/BridgeCommands.h"
#include "platform/windows_api.h"

namespace {

constexpr int kMaxPasses = 4;
constexpr DWORD kPauseAfterFailedPassMs = 2000;

}  // namespace

int RestoreCis(const uint8_t saved[256]) {
  // Zeroed once: every pass reads into it again.
  uint8_t readBack[kCisBlockSize];
  std::memset(readBack, 0, sizeof readBack);
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    WriteCisBlock(saved);
    ReadCisBlock(readBack);
    if (std::memcmp(saved, readBack, kCisBlockSize) == 0) {
      std::printf("Success Restore CIS Info\n");
      return 0;
    }
    Sleep(kPauseAfterFailedPassMs);
  }
  std::printf("Fail CIS verify\n");
  return -1;
}
