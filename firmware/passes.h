// The retry rule of flash programming and of the CIS restore: up to four
// passes, two seconds apart after each one that failed.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/failure.h"
#include "platform/pause.h"

constexpr int kMaxPasses = 4;
constexpr uint32_t kPauseAfterFailedPassMs = 2000;

// Runs pass() (which returns a JobResult) until one succeeds, at most
// kMaxPasses times, with the pause after every pass that failed (the last
// one included). The result counts the passes run; when none succeeded it
// carries the last pass's failure, with its number.
template <typename Pass>
JobResult RunPasses(Pass&& pass) {
  JobResult last;
  for (int done = 0; done < kMaxPasses; ++done) {
    JobResult result = pass();
    result.passes = done + 1;
    if (result.ok) return result;
    result.failure.pass = done + 1;
    result.failure.Prefix("pass " + std::to_string(done + 1) + " of " +
                          std::to_string(kMaxPasses));
    last = std::move(result);
    Pause(kPauseAfterFailedPassMs);
  }
  return last;
}
