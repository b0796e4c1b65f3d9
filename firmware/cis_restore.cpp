// Writing the saved CIS block back into the bridge's CIS area, verified by
// reading it back, with up to four passes.
#include "firmware/cis_restore.h"

#include <cstring>

#include "firmware/passes.h"

JobResult RestoreCisWithRetries(DeviceChannel& channel, const uint8_t* saved) {
  // Zeroed once: every pass reads into it again.
  uint8_t readBack[kCisBlockSize];
  std::memset(readBack, 0, sizeof readBack);
  JobResult result = RunPasses([&] {
    // The read-back decides; the write's result only explains a mismatch.
    // A read that failed proves nothing, whatever the buffer holds: the
    // Linux sg driver hands back its whole buffer, which still holds the
    // block just written.
    const ScsiResult written = WriteCisBlock(channel, saved);
    const ScsiResult read = ReadCisBlock(channel, readBack);
    if (read.Good() && std::memcmp(saved, readBack, kCisBlockSize) == 0) {
      return JobResult::Success();
    }
    if (!written.Good()) {
      return JobResult::Failed(CommandFailure(FailedStep::Write, "write", written));
    }
    if (!read.Good()) return JobResult::Failed(CommandFailure(FailedStep::Read, "read", read));
    return JobResult::Failed(StepFailure(
        FailedStep::Compare, "compare: the block read back differs from the saved one"));
  });
  if (!result.ok) result.failure.Prefix("CIS restore");
  return result;
}
