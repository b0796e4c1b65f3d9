// The transport seam: one SCSI command at a time to the one device a
// transport is bound to. Each system's transport binds itself (a drive
// letter's device, a host adapter address, a device node) and gives
// everything back when it is destroyed; above the seam only Execute is seen.
#pragma once

#include <cstdint>

#include "scsi/scsi_command.h"

// Windows transports bind to a drive index: 0 (A:) to 25 (Z:).
constexpr uint32_t kLastDriveIndex = 25;

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;

  // Sends one command and waits for it, at most its timeout, and returns that
  // command's result. A command whose CDB or sense length exceeds 16 or 18
  // bytes is NotDelivered without being sent. Data out is only read. Data in
  // is written to the caller's buffer before Execute returns (a failed
  // command may have written part of it), never after: a command that has
  // not completed by then cannot write the caller's memory later.
  virtual ScsiResult Execute(const ScsiCommand& command) = 0;
};
