// The summary reporter: the figures of every case, round by round, and the
// short table with the targets.
#include "bench/summary.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>

#include "bench/benchmarks.h"

namespace bench {

namespace {

// Work that grows in step with the node count gives a ratio of 10, so 12 leaves a fifth on top;
// exactly 12 still passes.
constexpr double kMaxGrowth = 12.0;          // 100,000 against 10,000 nodes
constexpr double kMaxLetterCost = 2.0;       // 23 letters against 1, at 100,000 nodes
// Compared with a strict less-than, so exactly 1 percent misses the target.
constexpr double kMaxOverheadPercent = 1.0;  // program time against device time

// The library gives a run's adjusted times in that run's own unit, so figures must pass through
// here before they can be compared: 2500 in microseconds becomes 2.5. The return after the switch
// covers a value outside the four enumerators.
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

// The attribute lets the compiler check the arguments against the format string. The result holds
// at most 255 characters; vsnprintf cuts the rest and still terminates the text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

// Files each run under its function name and the current round, so Find must be asked with exactly
// that name. NextRound has to be called between rounds, or a later round overwrites the earlier
// one's figures.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    std::vector<Figure>& perRound = rounds_[run.run_name.function_name];
    // A case first seen in round 2 gets entries 0 to 2, the first two with ran still false, which
    // Rounds leaves out. The resize comes before the reference below is taken, because growing the
    // vector can move its elements.
    if (perRound.size() <= round_) perRound.resize(round_ + 1);
    Figure& figure = perRound[round_];
    figure.ran = true;
    // An error marks the figure for the whole round; a later good run in the same round does not
    // clear it.
    if (run.error_occurred) {
      figure.failed = true;
      figure.error = run.error_message;
      continue;
    }
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Without repetitions the single run is the figure. Once a median has been stored, single runs
    // no longer replace it.
    const bool single = run.run_type == Run::RT_Iteration && !figure.fromMedian;
    if (!median && !single) continue;
    figure.fromMedian = median;
    figure.realMs = ToMs(run.GetAdjustedRealTime(), run.time_unit);
    figure.cpuMs = ToMs(run.GetAdjustedCPUTime(), run.time_unit);
    // Cleared so that the counters come from the same run as the times.
    figure.counters.clear();
    for (const auto& counter : run.counters) figure.counters[counter.first] = counter.second.value;
  }
  // The base class prints the usual console table; without this call the runs would be recorded
  // but not shown.
  benchmark::ConsoleReporter::ReportRuns(runs);
}

// The pointers lead into rounds_ and hold only until ReportRuns adds to that case's vector.
// Looking up with find keeps an unknown name from creating an entry.
std::vector<const SummaryReporter::Figure*> SummaryReporter::Rounds(
    const std::string& name) const {
  std::vector<const Figure*> ran;
  auto found = rounds_.find(name);
  if (found == rounds_.end()) return ran;
  for (const Figure& figure : found->second) {
    if (figure.ran) ran.push_back(&figure);
  }
  return ran;
}

// Combines the rounds afresh on each call and stores the result in figures_, so the returned
// pointer outlives the call. Inserting into a std::map leaves other elements in place, so callers
// can hold several results at once; asking for the same name again rewrites its element.
const SummaryReporter::Figure* SummaryReporter::Find(const std::string& name) const {
  const std::vector<const Figure*> ran = Rounds(name);
  if (ran.empty()) return nullptr;
  Figure combined = *ran.back();  // the counters count work, alike in every round
  std::vector<double> real, cpu;
  for (const Figure* figure : ran) {
    // One failed round fails the whole case, with the latest failure's message. The failed round's
    // times still enter the medians, so callers check failed before they use a time.
    if (figure->failed) {
      combined.failed = true;
      combined.error = figure->error;
    }
    real.push_back(figure->realMs);
    cpu.push_back(figure->cpuMs);
  }
  // Rounds of 4, 9 and 5 ms give 5. Real and CPU medians are taken separately and may come from
  // different rounds.
  combined.realMs = Median(real);
  combined.cpuMs = Median(cpu);
  figures_[name] = combined;
  return &figures_[name];
}

bool SummaryReporter::WritePlotData(std::ostream& out) const {
  out << "# shape letters nodes cpu_ms (the median of the rounds' medians)\n";
  bool any = false;
  for (const ScanCase& scanCase : ScanCases()) {
    const Figure* f = Find(scanCase.name);
    // A case that did not run or failed leaves no row; the heading is written regardless.
    if (f == nullptr || f->failed) continue;
    out << ToString(scanCase.shape) << ' ' << scanCase.cdromLetters << ' ' << scanCase.nodes << ' '
        << Format("%.4f", f->cpuMs) << '\n';
    any = true;
  }
  return any;
}

// Collects the table in one string while tracking the worst ratios, then judges the targets from
// those and writes the text in one go.
bool SummaryReporter::PrintSummary(std::ostream& out, const DeviceTimeModel& model) const {
  bool allMet = true;
  std::string text = "== Summary\n";

  // Scan: one row per shape and letter count, the node counts across. CPU
  // time: the program runs on one thread and never waits, so it is the time
  // a scan takes, without what other processes on a busy machine add.
  const size_t rounds = round_ + 1;
  text += Format(
      "Scan: RunUpdater in report mode up to the found product, CPU ms per scan\n"
      "  (%zu round%s; each figure the median of the rounds' medians)\n",
      rounds, rounds == 1 ? "" : "s");
  text += Format("  %-10s %-8s %10s %10s %10s  %9s %13s %9s\n", "tree", "letters", "1,000",
                 "10,000", "100,000", "100k/10k", "rounds", "CM calls");
  double worstGrowth = 0;
  double worstCallGrowth = 0;
  std::string worstCase;
  // Counts cases that finished without an error; a failed case goes into failed instead, and one
  // that was not run into neither.
  size_t ran = 0;
  size_t failed = 0;
  const std::vector<ScanCase>& cases = ScanCases();
  // Relies on ScanCases listing the three node counts of one shape and letter count side by side,
  // in rising order. Writing i + 2 on the left avoids subtracting from an unsigned size.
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
    // A complete row guarantees that the three pointers are set. With 1.2 ms at 10,000 nodes and
    // 13.2 ms at 100,000 the growth is 11.00.
    if (complete && f[1]->cpuMs > 0) {
      const double growth = f[2]->cpuMs / f[1]->cpuMs;
      const double callGrowth = f[2]->Counter("cm_calls") / f[1]->Counter("cm_calls");
      // The growth within each round, for its spread.
      const std::vector<const Figure*> small = Rounds(cases[i + 1].name);
      const std::vector<const Figure*> large = Rounds(cases[i + 2].name);
      double lowest = 0, highest = 0;
      for (size_t r = 0; r < small.size() && r < large.size(); ++r) {
        if (small[r]->cpuMs <= 0) continue;
        const double roundGrowth = large[r]->cpuMs / small[r]->cpuMs;
        // Zero means no ratio yet; without that test the minimum would stay at 0. Ratios of 9.8,
        // 11.1 and 10.4 end as 9.80-11.10.
        lowest = lowest == 0 ? roundGrowth : std::min(lowest, roundGrowth);
        highest = std::max(highest, roundGrowth);
      }
      row += Format("  %9.2f %13s %9.2f", growth, Format("%.2f-%.2f", lowest, highest).c_str(),
                    callGrowth);
      if (callGrowth > worstCallGrowth) worstCallGrowth = callGrowth;
      // Ties keep the earlier case. worstCase stays empty until some growth is measured, which the
      // targets section reports as "not measured".
      if (growth > worstGrowth) {
        worstGrowth = growth;
        worstCase = std::string(ToString(cases[i].shape)) + ", " +
                    std::to_string(cases[i].cdromLetters) + " letters";
      }
    }
    text += row + "\n";
  }
  // The table cell has room only for FAILED, so the messages follow below it.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Figure* f = Find(cases[i].name);
    if (f != nullptr && f->failed) text += "  " + cases[i].name + ": " + f->error + "\n";
  }
  // 23 letters against 1 at the largest tree, per shape: one walk of the
  // tree serves every letter.
  double worstLetterCost = 0;
  std::string worstLetterShape;
  for (const ScanCase& many : cases) {
    if (many.cdromLetters == 1 || many.nodes != 100000) continue;
    for (const ScanCase& one : cases) {
      // Pairs the case with the one-letter case of the same shape and size; 30 ms against 20 ms
      // costs 1.50.
      if (one.shape != many.shape || one.nodes != many.nodes || one.cdromLetters != 1) continue;
      const Figure* fm = Find(many.name);
      const Figure* fo = Find(one.name);
      if (fm == nullptr || fo == nullptr || fm->failed || fo->failed || fo->cpuMs <= 0) continue;
      const double cost = fm->cpuMs / fo->cpuMs;
      if (cost > worstLetterCost) {
        worstLetterCost = cost;
        worstLetterShape = ToString(many.shape);
      }
    }
  }
  text +=
      "  wide: one parent holds nearly all nodes; bushy: 8 children per node; deep: one chain;\n"
      "  bushy-walk: bushy with the node handles in walk order (memory locality, same work);\n"
      "  rounds: the lowest and highest 100k/10k of a single round;\n"
      "  CM calls: growth of the configuration-manager calls per scan, 100k/10k\n";

  // Update.
  text += "Update: mode A with the built-in image, in-process\n";
  const Figure* update = Find(kUpdateBenchmarkName);
  // Negative means not measured, and stays so when the update is missing, failed or has no device
  // time.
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
    text += Format("  %-40s %.1f ms\n", "device time per update", deviceMs);
    text += Format("  %-40s %.1f ms\n", "  of it the flash's (virtual clock)", update->Counter("flash_ms"));
    text += Format("    (%s)\n", model.Describe().c_str());
    if (deviceMs > 0) {
      // Real time, which holds everything the run spent, waits included.
      overheadPercent = 100.0 * update->realMs / deviceMs;
      // For example, 0.9 ms of real time against 1,200 ms of device time prints 0.075 %.
      text += Format("  %-40s %.3f %%\n", "program time / device time", overheadPercent);
    }
  }

  text += "Targets\n";
  // The ratio alone would not do: worstGrowth is 0 when nothing was measured and would pass the
  // limit.
  const bool growthMet = failed == 0 && ran == cases.size() && worstGrowth <= kMaxGrowth;
  const std::string growthNote =
      worstCase.empty()
          ? "not measured"
          : Format("worst %.2f: %s; median of %zu rounds' medians; CM calls at most x%.2f",
                   worstGrowth, worstCase.c_str(), rounds, worstCallGrowth);
  text += Format("  %-40s %s (%s)\n", "scan 100k/10k nodes at most 12",
                 growthMet ? "met" : "NOT MET", growthNote.c_str());
  // A cost of 0 means no pair was measured, which counts as missed.
  const bool letterCostMet = worstLetterCost > 0 && worstLetterCost <= kMaxLetterCost;
  text += Format("  scan 23 letters/1 letter at 100k nodes: %.2f (goal at most 2: %s; worst tree: %s)\n",
                 worstLetterCost, letterCostMet ? "met" : "NOT MET",
                 worstLetterShape.empty() ? "not measured" : worstLetterShape.c_str());
  text += Format("  %-40s %s (%zu of %zu cases ran)\n", "no size crashes",
                 failed == 0 && ran == cases.size() ? "met" : "NOT MET", ran, cases.size());
  const bool overheadMet = overheadPercent >= 0 && overheadPercent < kMaxOverheadPercent;
  const std::string overheadNote =
      overheadPercent < 0 ? "not measured" : Format("%.3f %%", overheadPercent);
  text += Format("  %-40s %s (%s)\n", "update overhead under 1 % of device time",
                 overheadMet ? "met" : "NOT MET", overheadNote.c_str());
  // The "no size crashes" target needs no term of its own, since growthMet already includes its
  // condition.
  allMet = allMet && growthMet && overheadMet && letterCostMet;
  out << text;
  out.flush();
  return allMet;
}

}  // namespace bench
