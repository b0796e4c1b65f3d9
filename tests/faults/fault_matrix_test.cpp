// The fault matrix: the whole updater on the emulated machine, once for every
// command of a clean update failing in each way the device can fail, and
// once for every platform call of a clean update failing, once or from then
// on. Each run must reach one of the updater's outcomes with that outcome's
// console and dialogs, and keep the rules that hold whatever failed
// (tests/faults/fault_checks.h).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/windows_api.h"
#include "tests/faults/fault_checks.h"
#include "tests/faults/fault_world.h"
#include "tests/support/command_log.h"
#include "tests/support/fault_plans.h"

namespace tk930s_test {
namespace {

using emu::Api;

constexpr size_t kFailuresShown = 10;

struct Case {
  std::string description;
  Injection injection;
};

uint64_t CallsOf(const ApiCounts& counts, Api api) { return counts[static_cast<size_t>(api)]; }

std::vector<Baseline> Baselines() {
  std::vector<Baseline> list;
  list.push_back({.name = "nt mode A", .platform = Platform::Nt, .mode = RunMode::UpdateBuiltIn});
  list.push_back({.name = "nt mode C", .platform = Platform::Nt, .mode = RunMode::UpdateFromFile});
  list.push_back(
      {.name = "nt mode A cancelled", .platform = Platform::Nt, .mode = RunMode::UpdateBuiltIn, .confirm = false});
  list.push_back({.name = "9x mode A", .platform = Platform::Win9x, .mode = RunMode::UpdateBuiltIn});
  // Every read-back differs: four failed passes, blanking, the retry question.
  list.push_back({.name = "nt mode A reads corrupt",
                  .platform = Platform::Nt,
                  .mode = RunMode::UpdateBuiltIn,
                  .flashReadsCorrupt = true});
  return list;
}

// The faults of one baseline, from what its clean run did.
std::vector<Case> CasesOf(const ObservedRun& clean, const RunSetup& setup, bool withRetry) {
  std::vector<Case> cases;
  const std::vector<std::string> ops = OpLines(clean, setup.image, setup.cis);
  const struct {
    emu::FaultAction action;
    const char* name;
  } deviceFaults[] = {{emu::FaultAction::CheckCondition, "ends in CHECK CONDITION (MEDIUM ERROR)"},
                      {emu::FaultAction::NotDelivered, "is not delivered"},
                      {emu::FaultAction::Gone, "finds the device gone for good"},
                      // A device that acknowledges what it did not do.
                      {emu::FaultAction::IgnoreWrite, "is acknowledged but not stored"},
                      {emu::FaultAction::FlipByte, "returns its first byte inverted"}};
  for (size_t i = 1; i <= clean.commands.size(); ++i) {
    const emu::BridgeOp op = clean.arrivals[i - 1].op;
    const bool write = op == emu::BridgeOp::RegisterWrite || op == emu::BridgeOp::CisWrite ||
                       op == emu::BridgeOp::FlashWrite;
    for (const auto& fault : deviceFaults) {
      // Only a write can be dropped, only a read can come back altered.
      if (fault.action == emu::FaultAction::IgnoreWrite && !write) continue;
      if (fault.action == emu::FaultAction::FlipByte && write) continue;
      Case c;
      c.description = "command " + std::to_string(i) + " (" + ops[i - 1] + ") " + fault.name;
      c.injection.bridgeFaults.push_back(tk930s_test::Fault(emu::BridgeOp::Any, i, fault.action));
      cases.push_back(c);
      if (withRetry) {
        c.description += ", retry answered Yes once";
        c.injection.retryAnswers = {IDYES};
        cases.push_back(c);
      }
    }
  }

  for (size_t index = 0; index < kApiCount; ++index) {
    const Api api = static_cast<Api>(index);
    if (api == Api::Sleep) continue;  // a pause cannot fail
    for (uint64_t n = 1; n <= CallsOf(clean.calls, api); ++n) {
      for (const bool persistent : {false, true}) {
        Case c;
        c.description = std::string(emu::ToString(api)) +
                        (persistent ? " fails from call " + std::to_string(n) + " on"
                                    : " call " + std::to_string(n) + " fails");
        c.injection.apiFault = true;
        c.injection.api = api;
        c.injection.from = n;
        c.injection.count = persistent ? tk930s_test::kEveryLaterCall : 1;
        cases.push_back(c);
      }
    }
  }

  // Forced results of one wait for the channel lock: every wait that grants
  // the lock is followed by one release.
  for (uint64_t n = 1; n <= CallsOf(clean.calls, Api::ReleaseMutex); ++n) {
    for (const uint32_t forced : {static_cast<uint32_t>(WAIT_FAILED), static_cast<uint32_t>(WAIT_ABANDONED)}) {
      Case c;
      c.description = "lock wait " + std::to_string(n) +
                      (forced == WAIT_FAILED ? " answers WAIT_FAILED" : " answers WAIT_ABANDONED");
      c.injection.mutexWaits.assign(n - 1, WAIT_OBJECT_0);
      c.injection.mutexWaits.push_back(forced);
      cases.push_back(c);
    }
  }
  return cases;
}

struct Tally {
  size_t tried = 0;
  size_t withFindings = 0;
  std::vector<std::string> failures;
  std::map<std::string, std::vector<std::string>> known;
  std::map<std::string, size_t> outcomes;
};

TEST(FaultMatrix, EveryFaultEndsAsTheRulesGiveIt) {
  const Images images;
  const std::vector<Baseline> baselines = Baselines();
  const Flash flash = emu::DefaultFlashImage();
  const Cis cis = emu::DefaultCisBlock();

  Tally tally;
  for (const Baseline& baseline : baselines) {
    const ObservedRun clean = RunCase(baseline, Injection{}, images, flash, cis);
    ASSERT_FALSE(clean.arrivals.empty()) << baseline.name;
    RunSetup setup{.baseline = baseline, .injection = {}, .flash = flash, .cis = cis, .image = images.For(baseline.mode)};

    // The clean run too must keep the rules.
    const Verdict cleanVerdict = Judge(clean, setup);
    for (const std::string& problem : cleanVerdict.problems) {
      tally.failures.push_back(baseline.name + " without a fault\n      " + problem);
    }

    const bool withRetry = baseline.confirm && !baseline.flashReadsCorrupt;
    std::vector<Case> cases = CasesOf(clean, setup, withRetry);
    if (baseline.flashReadsCorrupt) {
      Case retry;
      retry.description = "retry answered Yes twice";
      retry.injection.retryAnswers = {IDYES, IDYES};
      cases.push_back(retry);
    }
    for (const Case& c : cases) {
      ++tally.tried;
      setup.injection = c.injection;
      const ObservedRun run = RunCase(baseline, c.injection, images, flash, cis);
      const Verdict verdict = Judge(run, setup);
      const std::string name = baseline.name + ": " + c.description;
      ++tally.outcomes[verdict.outcome.empty() ? "(none)" : verdict.outcome];
      if (!verdict.problems.empty()) {
        std::string line = name;
        for (const std::string& problem : verdict.problems) line += "\n      " + problem;
        tally.failures.push_back(line);
      } else if (!verdict.findings.empty()) {
        ++tally.withFindings;
        for (const std::string& finding : verdict.findings) tally.known[finding].push_back(name);
      }
    }
  }

  for (const auto& finding : tally.known) {
    std::printf("known finding: %s (%zu cases, e.g. %s)\n", finding.first.c_str(),
                finding.second.size(), finding.second.front().c_str());
  }
  for (const auto& outcome : tally.outcomes) {
    std::printf("outcome %s: %zu cases\n", outcome.first.c_str(), outcome.second);
  }
  for (size_t i = 0; i < tally.failures.size() && i < kFailuresShown; ++i) {
    std::printf("failing case: %s\n", tally.failures[i].c_str());
  }
  std::printf("fault matrix: %zu faults tried, %zu failures, %zu known findings\n", tally.tried,
              tally.failures.size(), tally.withFindings);
  EXPECT_EQ(tally.failures.size(), 0u);
}

}  // namespace
}  // namespace tk930s_test
