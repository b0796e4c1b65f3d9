// The retry rule of flash programming and of the CIS restore: up to four
// passes, two seconds apart after each one that failed.
#pragma once

#include "platform/windows_api.h"

constexpr int kMaxPasses = 4;
constexpr DWORD kPauseAfterFailedPassMs = 2000;

// Runs pass() until it returns true, at most kMaxPasses times, with the pause
// after every pass that failed (the last one included). True when one
// succeeded.
template <typename Pass>
bool RunPasses(Pass&& pass) {
  for (int done = 0; done < kMaxPasses; ++done) {
    if (pass()) return true;
    Sleep(kPauseAfterFailedPassMs);
  }
  return false;
}
