// Building failures and their reasons.
#include "firmware/failure.h"

#include <utility>

Failure& Failure::Prefix(const std::string& context) {
  reason = reason.empty() ? context : context + ": " + reason;
  return *this;
}

Failure CommandFailure(FailedStep step, const std::string& what, const ScsiResult& result) {
  Failure failure;
  failure.step = step;
  failure.hasCommand = true;
  failure.command = result;
  failure.reason = what + ": " + DescribeResult(result);
  return failure;
}

Failure StepFailure(FailedStep step, const std::string& reason) {
  Failure failure;
  failure.step = step;
  failure.reason = reason;
  return failure;
}

JobResult JobResult::Failed(Failure failure) {
  JobResult result;
  result.ok = false;
  result.failure = std::move(failure);
  return result;
}
