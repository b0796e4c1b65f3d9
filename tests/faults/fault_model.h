// What the updater's rules give for a run with faults, worked out command
// by command and platform call by platform call: the console text, the
// dialogs, the commands that reach the bridge, the pauses, the lock at each
// dialog, what is left allocated, and the bridge's final flash, CIS and
// registers.
#pragma once

#include <string>
#include <vector>

#include "tests/faults/fault_world.h"

namespace faults {

// The platform calls that the scan for the product makes on the machine of
// a baseline, per kind (the last drive type and device ID asked for are the
// product's), and those of the registry search on a 9x machine.
struct ScanCalls {
  uint64_t driveTypes = 0;
  uint64_t registryOpens = 0;
  uint64_t registryQueries = 0;
  uint64_t childCalls = 0;
  uint64_t siblingCalls = 0;
  uint64_t deviceIds = 0;
  uint64_t searchOpens = 0;
  uint64_t searchQueries = 0;
  uint64_t searchEnums = 0;
};

// The scan's figures from a clean run on the NT machine, and the search's
// from a clean run on the baseline's own machine: all of it comes before
// the first command reaches the bridge.
ScanCalls ScanCallsOf(const RunRecord& ntClean, const RunRecord& clean, Platform platform);

struct Expected {
  std::string console;
  std::vector<std::string> dialogs;
  std::vector<std::string> ops;  // OpLine of each command that reaches the bridge
  std::vector<uint32_t> pauses;
  std::vector<int> lockHoldsAtDialogs;  // for the dialogs that were answered
  emu::Outstanding left;
  Flash flash{};
  Cis cis{};
  uint8_t register03CF = 0;
  uint8_t registerF7 = 0;
  std::string outcome;  // a short name for the way the run ended
};

struct ModelSetup {
  Baseline baseline;
  Injection injection;
  Flash flash{};  // the bridge before the run
  Cis cis{};
  Flash image{};  // what the update writes
  ScanCalls scan;
};

// Every outcome the rules allow. There is more than one only where a
// failure's effect depends on data the rules leave open: a configuration-
// manager walk that loses part of the tree, and a registry read of the 9x
// search whose value may not be needed.
std::vector<Expected> Predict(const ModelSetup& setup);

// One short line per command as it reaches the bridge: "inquiry 36",
// "register-write 03CF=00", "register-read 00F7", "cis-read", "cis-write
// backup" (the block the bridge held before the run; "other" for another),
// "flash-read 1000", "flash-write 1000 image" (or "blank"; "other" for data
// that is neither).
std::string OpLine(const emu::CommandLogEntry& entry, const Flash& image, const Cis& backup);

}  // namespace faults
