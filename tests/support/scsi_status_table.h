// The SCSI status bytes that every transport is tried with, and how each one
// must end: a command succeeds only with GOOD, every other byte fails with
// that byte kept as the result's status.
#pragma once

#include <cstdint>
#include <string>

#include "scsi/scsi_command.h"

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
    {"CheckCondition", 0x02, ScsiCategory::Status},
    {"ConditionMet", 0x04, ScsiCategory::Status},
    {"Busy", 0x08, ScsiCategory::Status},
    {"Intermediate", 0x10, ScsiCategory::Status},
    {"ReservationConflict", 0x18, ScsiCategory::Status},
    {"CommandTerminated", 0x22, ScsiCategory::Status},
    {"TaskSetFull", 0x28, ScsiCategory::Status},
    {"AcaActive", 0x30, ScsiCategory::Status},
    {"TaskAborted", 0x40, ScsiCategory::Status},
    {"Reserved01", 0x01, ScsiCategory::Status},
    {"Reserved03", 0x03, ScsiCategory::Status},
    {"Reserved20", 0x20, ScsiCategory::Status},
    {"Reserved60", 0x60, ScsiCategory::Status},
    {"Reserved80", 0x80, ScsiCategory::Status},
    {"ReservedC0", 0xC0, ScsiCategory::Status},
    {"ReservedE1", 0xE1, ScsiCategory::Status},
    {"AllBits", 0xFF, ScsiCategory::Status},
};

inline std::string StatusCaseName(const StatusCase& c) { return c.name; }

}  // namespace tk930s_test
