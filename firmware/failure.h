// Why a job of the update failed (which pass, which step, which chunk and
// which command result), with the context that each caller adds in front of
// the reason on the way up; and the result of a job that can fail.
#pragma once

#include <string>

#include "scsi/scsi_command.h"

// The step of a job that failed.
enum class FailedStep : uint8_t {
  None,       // the failure is not one step's
  Write,      // a command that writes the device
  Read,       // a command that reads the device
  Compare,    // what was read differs from what it should be
  Signature,  // the CIS block read is not the product's
};

struct Failure {
  // The reason in words, its context first: "flash programming: pass 4 of 4:
  // read: chunk 3 (offset 0x3000): status 0x02 (CHECK CONDITION), sense key
  // 0x3, ASC 0x11, ASCQ 0x00".
  std::string reason;
  int pass = 0;  // the pass (from 1) that failed; 0 outside passes
  FailedStep step = FailedStep::None;
  int chunk = -1;            // the flash chunk (from 0, as FlashChunks() lists them); -1: none
  bool hasCommand = false;   // a command's result is the cause
  ScsiResult command = {};   // that command's result (status, sense, OS error)

  // Puts context in front of the reason, as "context: reason".
  Failure& Prefix(const std::string& context);
};

// A failure of one command in a step, the reason saying what the command
// was and how it ended.
Failure CommandFailure(FailedStep step, const std::string& what, const ScsiResult& result);
// A failure that no command's result explains.
Failure StepFailure(FailedStep step, const std::string& reason);

// How a job that may take passes ended.
struct [[nodiscard]] JobResult {
  bool ok = true;
  int passes = 0;   // the passes (or reads) it took; 0 for a job without passes
  Failure failure;  // why it failed, when !ok

  explicit operator bool() const { return ok; }
  static JobResult Success() { return JobResult(); }
  static JobResult Failed(Failure failure);
};
