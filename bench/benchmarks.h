// The benchmark cases, registered at start-up, and what the summary needs to
// know about them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/bench_machines.h"
#include "bench/device_time.h"

namespace bench {

struct ScanCase {
  std::string name;
  TreeShape shape;
  size_t nodes;
  size_t cdromLetters;
};

const std::vector<ScanCase>& ScanCases();
void RegisterScanBenchmarks();

// The name of the update benchmark; its counters are "commands", "bytes_out",
// "bytes_in", "flash_chunks" and "device_ms".
extern const char kUpdateBenchmarkName[];
void RegisterUpdateBenchmark(const DeviceTimeModel& model);

}  // namespace bench
