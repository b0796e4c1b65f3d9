// The benchmark program: Google Benchmark's own flags, the device-time
// model's figures (--device_latency_us, --device_rate_mbps,
// --device_flash_chunk_ms, --device_flash_read_ms, --device_cis_write_ms)
// and --rounds=N (every case run N times over, default 1; the summary takes
// the median of the rounds' figures); --plot_data=FILE also writes the scan
// figures for a plot. Prints the usual report, then the summary.
// "tk930s-bench --peak_rss_of PROGRAM [ARGS...]" instead runs PROGRAM with
// "y" on its input and prints its peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/benchmarks.h"
#include "bench/peak_rss.h"
#include "bench/summary.h"

namespace {

// "--name=value" as a positive number into value.
bool TakeNumber(const char* arg, const char* name, double* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  char* end = nullptr;
  const double parsed = std::strtod(arg + length + 1, &end);
  if (end == arg + length + 1 || *end != '\0' || !(parsed > 0)) {
    std::fprintf(stderr, "tk930s-bench: %s needs a positive number\n", name);
    std::exit(2);
  }
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--peak_rss_of") == 0)
    return ReportPeakRss("y\n", argv + 2);

  // As the updater's own entry point does: every console line is written
  // at once, so the product's lines cost what they cost there.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  benchmark::Initialize(&argc, argv);
  bench::DeviceTimeModel model;
  double rounds = 1;
  std::string plotData;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plot_data=", 12) == 0 && argv[i][12] != '\0') {
      plotData = argv[i] + 12;
      continue;
    }
    if (TakeNumber(argv[i], "--rounds", &rounds)) {
      if (rounds != static_cast<int>(rounds) || rounds > 100) {
        std::fprintf(stderr, "tk930s-bench: --rounds needs a whole number up to 100\n");
        return 2;
      }
      continue;
    }
    if (TakeNumber(argv[i], "--device_latency_us", &model.commandLatencyUs)) continue;
    if (TakeNumber(argv[i], "--device_rate_mbps", &model.transferMBps)) continue;
    if (TakeNumber(argv[i], "--device_flash_chunk_ms", &model.flashChunkMs)) continue;
    if (TakeNumber(argv[i], "--device_flash_read_ms", &model.flashReadMs)) continue;
    if (TakeNumber(argv[i], "--device_cis_write_ms", &model.cisWriteMs)) continue;
    std::fprintf(stderr, "tk930s-bench: unknown argument '%s'\n", argv[i]);
    return 2;
  }

  bench::RegisterScanBenchmarks();
  bench::RegisterUpdateBenchmark(model);
  bench::SummaryReporter reporter;
  for (int round = 0; round < static_cast<int>(rounds); ++round) {
    if (round > 0) reporter.NextRound();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  std::cout << "\n";
  const bool met = reporter.PrintSummary(std::cout, model);
  if (!plotData.empty()) {
    std::ofstream data(plotData);
    if (!reporter.WritePlotData(data) || !data) {
      std::fprintf(stderr, "tk930s-bench: no scan figures written to %s\n", plotData.c_str());
    }
  }
  benchmark::Shutdown();
  return met ? 0 : 1;
}
