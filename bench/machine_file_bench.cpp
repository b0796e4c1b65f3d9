// The time to load a machine file against the size of its device tree:
// ParseMachineText over files of 12,500 to 100,000 nodes, each node below
// one added before it (three children a node), so that every node's parent
// is looked up by its device ID. Google Benchmark fits the growth (BigO).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "emulator/machine_file.h"

namespace bench {

namespace {

std::string NodeId(long index) {
  char id[48];
  std::snprintf(id, sizeof id, "ROOT\\\\BENCH\\\\%07ld", index);
  return id;
}

std::string DeviceTreeFile(long nodes) {
  std::string text = "{\"deviceTree\": {\"nodes\": [\n";
  for (long i = 0; i < nodes; ++i) {
    text += "  {\"id\": \"" + NodeId(i) + "\"";
    if (i > 0) text += ", \"parent\": \"" + NodeId((i - 1) / 3) + "\"";
    text += ", \"hardwareIds\": [\"BENCH\\\\NODE\"]}";
    text += i + 1 < nodes ? ",\n" : "\n";
  }
  return text + "]}}\n";
}

void LoadDeviceTree(benchmark::State& state) {
  const long nodes = static_cast<long>(state.range(0));
  const std::string text = DeviceTreeFile(nodes);
  size_t treeSize = 0;
  for (auto _ : state) {
    emu::MachineFileInfo info;
    std::string error;
    std::unique_ptr<emu::Machine> machine = emu::ParseMachineText(text, "bench.json", ".", &info, &error);
    if (!machine) {
      state.SkipWithError(error.c_str());
      return;
    }
    treeSize = machine->devices.Size();
    benchmark::DoNotOptimize(treeSize);
  }
  // The default machine's own nodes come on top of the file's.
  if (treeSize < static_cast<size_t>(nodes)) state.SkipWithError("nodes were not all added");
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetComplexityN(nodes);
}

BENCHMARK(LoadDeviceTree)
    ->Name("machine_file/device_tree")
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

}  // namespace bench
