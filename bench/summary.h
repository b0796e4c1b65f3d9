// A console reporter that also keeps the figure of every case (the median
// when runs are repeated) and prints the short table of scripts/bench.sh.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/device_time.h"

namespace bench {

// The benchmarks may run in several rounds (each a complete run of every
// case, with its repetitions); a case's figure is then the median over the
// rounds of its per-round median, and the scan's growth is judged on those.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  // What is reported from now on belongs to the next round.
  void NextRound() { ++round_; }

  // Prints the table; false when a case failed or a target is missed.
  bool PrintSummary(std::ostream& out, const DeviceTimeModel& model) const;
  // "shape letters nodes cpu_ms" per scan case that ran, for a plot; false
  // when none ran.
  bool WritePlotData(std::ostream& out) const;

 private:
  struct Figure {
    bool ran = false;
    bool failed = false;
    std::string error;
    bool fromMedian = false;
    double realMs = 0;
    double cpuMs = 0;
    std::map<std::string, double> counters;
    double Counter(const std::string& name) const {
      auto found = counters.find(name);
      return found == counters.end() ? 0.0 : found->second;
    }
  };
  // The case's figure over all rounds (times: the median of the rounds'),
  // or null when it never ran.
  const Figure* Find(const std::string& name) const;
  // The case's figure in each round in which it ran.
  std::vector<const Figure*> Rounds(const std::string& name) const;

  size_t round_ = 0;
  // Per case, its figure in each round (index: the round).
  std::map<std::string, std::vector<Figure>> rounds_;
  // Per case, the figure over all rounds, filled in by PrintSummary.
  mutable std::map<std::string, Figure> figures_;
};

}  // namespace bench
