// The one place that chooses the transport: SCSI pass-through on NT-family
// systems, the ASPI manager otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "scsi/scsi_transport.h"

class TransportSelector {
 public:
  // A transport of this system bound to drive index 0 (A:) to 25 (Z:), or
  // null when none could be made or bound (then nothing is left behind).
  std::unique_ptr<ScsiTransport> OpenDrive(uint32_t driveIndex);

  // True on an NT-family system. The system is asked at the first call (a
  // second time when the first request fails; two failures mean not NT) and
  // the answer is kept for this selector's lifetime.
  bool IsWindowsNT();

 private:
  enum class Family : uint8_t { Unknown, Nt, Other };
  Family family_ = Family::Unknown;
};
