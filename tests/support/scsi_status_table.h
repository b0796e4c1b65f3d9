// The SCSI status bytes that every transport is tried with, and how each one
// must end: a command succeeds only with GOOD, every other byte fails with
// that byte kept as the result's status.
#pragma once

#include <cstdint>
#include <string>

#include "scsi/ScsiCommand.h"

namespace tk930s_test {

struct StatusCase {
  const char* name;
  uint8_t status;         // the status byte the device answers
  ScsiCategory category;  // how the transport must judge it
};

// The defined statuses, and bytes that no device should send (reserved
// values, bit 0 or the high bits set) and that must never pass as GOOD.
inline const StatusCase kStatusCases[] = {
    {"Good", 0x00, ScsiCategory::Good},
    {"CheckCondition", 0x02, ScsiCategory::CheckCondition},
    {"ConditionMet", 0x04, ScsiCategory::CheckCondition},
    {"Busy", 0x08, ScsiCategory::CheckCondition},
    {"Intermediate", 0x10, ScsiCategory::CheckCondition},
    {"ReservationConflict", 0x18, ScsiCategory::CheckCondition},
    {"CommandTerminated", 0x22, ScsiCategory::CheckCondition},
    {"TaskSetFull", 0x28, ScsiCategory::CheckCondition},
    {"AcaActive", 0x30, ScsiCategory::CheckCondition},
    {"TaskAborted", 0x40, ScsiCategory::CheckCondition},
    {"Reserved01", 0x01, ScsiCategory::CheckCondition},
    {"Reserved03", 0x03, ScsiCategory::CheckCondition},
    {"Reserved20", 0x20, ScsiCategory::CheckCondition},
    {"Reserved60", 0x60, ScsiCategory::CheckCondition},
    {"Reserved80", 0x80, ScsiCategory::CheckCondition},
    {"ReservedC0", 0xC0, ScsiCategory::CheckCondition},
    {"ReservedE1", 0xE1, ScsiCategory::CheckCondition},
    {"AllBits", 0xFF, ScsiCategory::CheckCondition},
};

inline std::string StatusCaseName(const StatusCase& c) { return c.name; }

}  // namespace tk930s_test
