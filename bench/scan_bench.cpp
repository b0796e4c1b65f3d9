// The time to find the product: RunUpdater in report mode over machines
// whose device trees hold 1,000 to 100,000 nodes, with 1 and with 23 CD-ROM
// drive letters and the product on Z:. The product's CIS block is invalid,
// so the run ends after the scan, the channel's opening with its INQUIRY
// commands, the register accesses and the CIS read: what is timed is the
// scan and a handful of commands.
#include <benchmark/benchmark.h>

#include <memory>
#include <tuple>

#include "app/windows/drive_letter_locator.h"
#include "app/run_context.h"
#include "app/updater.h"
#include "bench/benchmarks.h"
#include "bench/quiet_stdout.h"

namespace bench {

namespace {

constexpr size_t kNodeCounts[] = {1000, 10000, 100000};
constexpr size_t kLetterCounts[] = {1, 23};
constexpr TreeShape kShapes[] = {TreeShape::Wide, TreeShape::Bushy, TreeShape::Deep,
                                 TreeShape::BushyWalkOrder};

// Google Benchmark calls a case several times while it settles the number
// of iterations; the last machine built is kept for the next call.
ScanMachine& MachineFor(const ScanCase& scanCase) {
  static std::unique_ptr<ScanMachine> kept;
  static std::tuple<TreeShape, size_t, size_t> keptKey;
  const auto key = std::make_tuple(scanCase.shape, scanCase.nodes, scanCase.cdromLetters);
  if (!kept || keptKey != key) {
    kept.reset();
    kept = std::make_unique<ScanMachine>(
        BuildScanMachine(scanCase.shape, scanCase.nodes, scanCase.cdromLetters));
    keptKey = key;
  }
  return *kept;
}

// The product was found when the run's commands went to its letter.
bool FoundProduct(const emu::Machine& machine, char letter) {
  if (machine.log.commands.empty()) return false;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    if (entry.drive != letter) return false;
  }
  return true;
}

// Configuration-manager calls made so far on the machine.
uint64_t ConfigManagerCalls(const emu::Machine& machine) {
  uint64_t calls = 0;
  for (emu::Api api : {emu::Api::CM_Locate_DevNodeA, emu::Api::CM_Get_Child,
                       emu::Api::CM_Get_Sibling, emu::Api::CM_Get_Parent,
                       emu::Api::CM_Get_Device_IDA, emu::Api::CM_Get_DevNode_Registry_PropertyA}) {
    calls += machine.faults.Calls(api);
  }
  return calls;
}

void RunScan(benchmark::State& state, const ScanCase& scanCase) {
  ScanMachine& scan = MachineFor(scanCase);
  emu::Machine& machine = *scan.machine;
  emu::MachineScope scope(machine);
  const uint64_t callsBefore = ConfigManagerCalls(machine);
  bool found = true;
  {
    QuietStdout quiet;
    InterruptHold hold;  // one per process in the program
    for (auto _ : state) {
      // A locator per run, as each process of the program has its own.
      DriveLetterLocator locator;
      RunContext context(RunRequest{RunMode::Report, std::nullopt}, hold);
      (void)RunUpdater(context, locator);
      state.PauseTiming();
      found = FoundProduct(machine, scan.productLetter) && machine.NothingOutstanding();
      machine.log = emu::Log{};
      state.ResumeTiming();
      if (!found) break;
    }
  }
  if (!found) {
    state.SkipWithError("the scan did not find the product, or left something open");
    return;
  }
  state.counters["nodes"] = static_cast<double>(machine.devices.Size());
  state.counters["letters"] = static_cast<double>(scanCase.cdromLetters);
  // The work of one scan, independent of the machine's speed: it grows with
  // the tree exactly as the walk and the lookup do.
  state.counters["cm_calls"] = static_cast<double>(ConfigManagerCalls(machine) - callsBefore) /
                               static_cast<double>(state.iterations());
}

std::vector<ScanCase> MakeCases() {
  std::vector<ScanCase> cases;
  for (TreeShape shape : kShapes) {
    for (size_t letters : kLetterCounts) {
      for (size_t nodes : kNodeCounts) {
        const std::string name = std::string("scan/") + ToString(shape) +
                                 "/letters:" + std::to_string(letters) +
                                 "/nodes:" + std::to_string(nodes);
        cases.push_back(ScanCase{name, shape, nodes, letters});
      }
    }
  }
  return cases;
}

}  // namespace

const std::vector<ScanCase>& ScanCases() {
  static const std::vector<ScanCase> cases = MakeCases();
  return cases;
}

void RegisterScanBenchmarks() {
  for (const ScanCase& scanCase : ScanCases()) {
    benchmark::RegisterBenchmark(scanCase.name.c_str(), RunScan, scanCase)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace bench
