// Judging one run: against the outcomes the rules allow for its faults, and
// against the rules that hold for every run whatever failed.
#pragma once

#include <string>
#include <vector>

#include "tests/faults/fault_model.h"
#include "tests/faults/fault_world.h"

namespace faults {

// What a command left with the ASPI manager keeps: its request block, event
// and library stay for the process to end, so that the manager never
// writes freed memory or signals a closed handle.
extern const char kKeptForTheManager[];

struct Verdict {
  std::vector<std::string> problems;  // empty: the run is one the rules allow
  // Outcomes the rules give that break one of the rules checked for every
  // run (one of the texts above); they are reported, not counted as failures.
  std::vector<std::string> findings;
};

Verdict Judge(const RunRecord& run, const ModelSetup& setup, const std::vector<Expected>& allowed);

// The commands of a run as OpLine gives them.
std::vector<std::string> OpLines(const RunRecord& run, const Flash& image, const Cis& backup);

}  // namespace faults
