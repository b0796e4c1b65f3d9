// Judging one run of the fault matrix without a second copy of the
// procedure: by the rules that hold whatever failed (what the flash, the CIS
// area and the registers may hold afterwards, no write without consent,
// everything given back, exit status 0) and by the script of the outcome the
// run reached (its console text and dialogs).
#pragma once

#include <string>
#include <vector>

#include "tests/faults/fault_world.h"

namespace tk930s_test {

// What a command left with the ASPI manager keeps: its request block, event
// and library stay for the process to end, so that the manager never
// writes freed memory or signals a closed handle.
extern const char kKeptForTheManager[];

// The bridge before the run, what the run was asked to do, and what an
// update writes.
struct RunSetup {
  Baseline baseline;
  Injection injection;
  Flash flash{};
  Cis cis{};
  Flash image{};
};

struct Verdict {
  std::string outcome;  // the outcome recognised, or "" when none fits
  std::vector<std::string> problems;  // empty: the run is one the rules allow
  // Allowed exceptions to a rule (kKeptForTheManager); reported, not
  // counted as failures.
  std::vector<std::string> findings;
};

Verdict Judge(const ObservedRun& run, const RunSetup& setup);

// The commands of a run, one line each (tests/support/command_log.h), flash
// writes labelled against the image and CIS writes against the block the
// bridge held before the run.
std::vector<std::string> OpLines(const ObservedRun& run, const Flash& image, const Cis& backup);

}  // namespace tk930s_test
