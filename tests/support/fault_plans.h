// Builders for the faults a test gives the emulated bridge and platform.
#pragma once

#include <cstdint>
#include <limits>

#include "emulator/bridge_model.h"

namespace tk930s_test {

// A bridge fault's count that covers its first command and every later one
// of its kind.
inline constexpr uint64_t kEveryOccurrence = 0;
// A platform-call fault's count (emu::ApiFaults::Fail) that covers its first
// call and every later one.
inline constexpr uint64_t kEveryLaterCall = std::numeric_limits<uint64_t>::max();

// The occurrence-th command of kind op (of any kind for BridgeOp::Any) and
// the count - 1 after it end as action says.
emu::BridgeFault Fault(emu::BridgeOp op, uint64_t occurrence, emu::FaultAction action,
                       uint64_t count = 1);

// The occurrence-th read of kind op and the count - 1 after it return the
// byte at offset inverted.
emu::BridgeFault Flip(emu::BridgeOp op, uint64_t occurrence, uint32_t offset, uint64_t count = 1);

}  // namespace tk930s_test
