// The CIS backup: reads compared in pairs, and the signature test.
#include "firmware/cis_backup.h"

#include <cstring>
#include <string>

#include "firmware/agreeing_reads.h"

namespace {

constexpr uint8_t kCisSignature[6] = {0x56, 0x44, 0x33, 0x43, 0x49, 0x53};  // "VD3CIS"
constexpr size_t kCisSignatureOffset = 2;
constexpr int kMaxCisBackupReads = 4;

// Reads until two in a row arrive and agree; the agreed block goes to
// cisBackup only then.
JobResult ReadTwiceAlike(DeviceChannel& channel, uint8_t* cisBackup) {
  const AgreeingReads reads = ReadUntilTwoAgree(
      cisBackup, kCisBlockSize, 0, false, kMaxCisBackupReads,
      [&](uint8_t* into) { return ReadCisBlock(channel, into); });
  if (reads.agreed) {
    JobResult done = JobResult::Success();
    done.passes = reads.reads;
    return done;
  }
  const std::string which =
      "read " + std::to_string(reads.reads) + " of " + std::to_string(kMaxCisBackupReads);
  Failure last;
  if (!reads.last.Good()) {
    last = CommandFailure(FailedStep::Read, which, reads.last);
  } else if (reads.previousArrived) {
    last = StepFailure(FailedStep::Compare, which + ": differs from the read before it");
  } else {
    last = StepFailure(FailedStep::Read, which + ": the read before it did not arrive");
  }
  last.pass = reads.reads;
  last.Prefix("no two reads in a row arrived alike");
  JobResult failed = JobResult::Failed(last);
  failed.passes = kMaxCisBackupReads;
  return failed;
}

}  // namespace

JobResult BackUpCis(DeviceChannel& channel, uint8_t* cisBackup) {
  JobResult result = ReadTwiceAlike(channel, cisBackup);
  if (result.ok &&
      std::memcmp(cisBackup + kCisSignatureOffset, kCisSignature, sizeof kCisSignature) != 0) {
    const int reads = result.passes;
    result = JobResult::Failed(StepFailure(
        FailedStep::Signature, "the block does not hold the signature \"VD3CIS\" at offset 2"));
    result.passes = reads;
  }
  if (!result.ok) result.failure.Prefix("CIS backup");
  return result;
}
