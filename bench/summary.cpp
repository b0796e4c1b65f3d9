#include "bench/summary.h"

#include <cstdarg>
#include <cstdio>

#include "bench/benchmarks.h"

namespace bench {

namespace {

constexpr double kMaxGrowth = 12.0;          // 100,000 against 10,000 nodes
constexpr double kMaxOverheadPercent = 1.0;  // program time against device time

double ToMs(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return value / 1e6;
    case benchmark::kMicrosecond:
      return value / 1e3;
    case benchmark::kMillisecond:
      return value;
    case benchmark::kSecond:
      return value * 1e3;
  }
  return value;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    Figure& figure = figures_[run.run_name.function_name];
    if (run.error_occurred) {
      figure.failed = true;
      figure.error = run.error_message;
      continue;
    }
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const bool single = run.run_type == Run::RT_Iteration && !figure.fromMedian;
    if (!median && !single) continue;
    figure.fromMedian = median;
    figure.realMs = ToMs(run.GetAdjustedRealTime(), run.time_unit);
    figure.cpuMs = ToMs(run.GetAdjustedCPUTime(), run.time_unit);
    figure.counters.clear();
    for (const auto& counter : run.counters) figure.counters[counter.first] = counter.second.value;
  }
  benchmark::ConsoleReporter::ReportRuns(runs);
}

const SummaryReporter::Figure* SummaryReporter::Find(const std::string& name) const {
  auto found = figures_.find(name);
  return found == figures_.end() ? nullptr : &found->second;
}

bool SummaryReporter::PrintSummary(std::ostream& out, const DeviceTimeModel& model) const {
  bool allMet = true;
  std::string text = "== Summary\n";

  // Scan: one row per shape and letter count, the node counts across. CPU
  // time: the program runs on one thread and never waits, so it is the time
  // a scan takes, without what other processes on a busy machine add.
  text += "Scan: RunUpdater in report mode up to the found product, CPU ms per scan\n";
  text += Format("  %-10s %-8s %10s %10s %10s  %9s %9s\n", "tree", "letters", "1,000", "10,000",
                 "100,000", "100k/10k", "CM calls");
  double worstGrowth = 0;
  std::string worstCase;
  size_t ran = 0;
  size_t failed = 0;
  const std::vector<ScanCase>& cases = ScanCases();
  for (size_t i = 0; i + 2 < cases.size(); i += 3) {
    const Figure* f[3] = {Find(cases[i].name), Find(cases[i + 1].name), Find(cases[i + 2].name)};
    std::string row = Format("  %-10s %-8zu", ToString(cases[i].shape), cases[i].cdromLetters);
    bool complete = true;
    for (size_t k = 0; k < 3; ++k) {
      if (f[k] == nullptr) {
        row += Format(" %10s", "not run");
        complete = false;
      } else if (f[k]->failed) {
        row += Format(" %10s", "FAILED");
        complete = false;
        ++failed;
      } else {
        row += Format(" %10.3f", f[k]->cpuMs);
        ++ran;
      }
    }
    if (complete && f[1]->cpuMs > 0) {
      const double growth = f[2]->cpuMs / f[1]->cpuMs;
      const double callGrowth = f[2]->Counter("cm_calls") / f[1]->Counter("cm_calls");
      row += Format("  %9.2f %9.2f", growth, callGrowth);
      if (growth > worstGrowth) {
        worstGrowth = growth;
        worstCase = std::string(ToString(cases[i].shape)) + ", " +
                    std::to_string(cases[i].cdromLetters) + " letters";
      }
    }
    text += row + "\n";
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Figure* f = Find(cases[i].name);
    if (f != nullptr && f->failed) text += "  " + cases[i].name + ": " + f->error + "\n";
  }
  text +=
      "  wide: one parent holds nearly all nodes; bushy: 8 children per node; deep: one chain;\n"
      "  bushy-walk: bushy with the node handles in walk order (memory locality, same work);\n"
      "  CM calls: growth of the configuration-manager calls per scan, 100k/10k\n";

  // Update.
  text += "Update: mode A with the built-in image, in-process\n";
  const Figure* update = Find(kUpdateBenchmarkName);
  double overheadPercent = -1;
  if (update == nullptr || update->failed) {
    text += Format("  %s\n", update == nullptr ? "not run" : ("FAILED: " + update->error).c_str());
    allMet = false;
  } else {
    const double deviceMs = update->Counter("device_ms");
    text += Format("  %-40s %.0f\n", "commands per update", update->Counter("commands"));
    text += Format("  %-40s %.0f / %.0f\n", "data bytes sent / read", update->Counter("bytes_out"),
                   update->Counter("bytes_in"));
    text +=
        Format("  %-40s %.0f\n", "4 KiB flash chunks programmed", update->Counter("flash_chunks"));
    text += Format("  %-40s %.3f ms\n", "program CPU time per update", update->cpuMs);
    text += Format("  %-40s %.3f ms\n", "program real time per update", update->realMs);
    text += Format("  %-40s %.1f ms\n", "modelled device time per update", deviceMs);
    text += Format("    (%s)\n", model.Describe().c_str());
    if (deviceMs > 0) {
      // Real time, which holds everything the run spent, waits included.
      overheadPercent = 100.0 * update->realMs / deviceMs;
      text += Format("  %-40s %.3f %%\n", "program time / device time", overheadPercent);
    }
  }

  text += "Targets\n";
  const bool growthMet = failed == 0 && ran == cases.size() && worstGrowth <= kMaxGrowth;
  const std::string growthNote =
      worstCase.empty() ? "not measured" : Format("worst %.2f: %s", worstGrowth, worstCase.c_str());
  text += Format("  %-40s %s (%s)\n", "scan 100k/10k nodes at most 12",
                 growthMet ? "met" : "NOT MET", growthNote.c_str());
  text += Format("  %-40s %s (%zu of %zu cases ran)\n", "no size crashes",
                 failed == 0 && ran == cases.size() ? "met" : "NOT MET", ran, cases.size());
  const bool overheadMet = overheadPercent >= 0 && overheadPercent < kMaxOverheadPercent;
  const std::string overheadNote =
      overheadPercent < 0 ? "not measured" : Format("%.3f %%", overheadPercent);
  text += Format("  %-40s %s (%s)\n", "update overhead under 1 % of device time",
                 overheadMet ? "met" : "NOT MET", overheadNote.c_str());
  allMet = allMet && growthMet && overheadMet;
  out << text;
  out.flush();
  return allMet;
}

}  // namespace bench
