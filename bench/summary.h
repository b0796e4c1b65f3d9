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

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // Prints the table; false when a case failed or a target is missed.
  bool PrintSummary(std::ostream& out, const DeviceTimeModel& model) const;

 private:
  struct Figure {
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
  const Figure* Find(const std::string& name) const;

  std::map<std::string, Figure> figures_;
};

}  // namespace bench
