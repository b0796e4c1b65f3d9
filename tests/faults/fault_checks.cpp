#include "tests/faults/fault_checks.h"

#include <algorithm>
#include <sstream>

namespace faults {

const char kKeptForTheManager[] =
    "a command left with the ASPI manager keeps its request block, event and library until the "
    "process ends";

namespace {

constexpr size_t kChunk = 4096;

bool Good(const emu::CommandLogEntry& entry) {
  return entry.reply.delivered && entry.reply.status == emu::kStatusGood;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

template <typename T>
std::string Join(const std::vector<T>& items) {
  std::ostringstream text;
  text << "[";
  for (size_t i = 0; i < items.size(); ++i) text << (i == 0 ? "" : ", ") << items[i];
  text << "]";
  return text.str();
}

// The first position where two sequences part, for a short message.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream text;
  text << "at " << i << " of " << got.size() << "/" << want.size() << ": got \""
       << (i < got.size() ? got[i] : "(end)") << "\", want \"" << (i < want.size() ? want[i] : "(end)")
       << "\"";
  return text.str();
}

bool SameLeftovers(const emu::Outstanding& a, const emu::Outstanding& b) {
  return a.handles == b.handles && a.virtualAllocations == b.virtualAllocations &&
         a.heapAllocations == b.heapAllocations && a.registryKeys == b.registryKeys &&
         a.modules == b.modules;
}

std::vector<std::string> Mismatches(const RunRecord& run, const std::vector<std::string>& ops,
                                    const Expected& want) {
  std::vector<std::string> out;
  if (run.console != want.console) {
    size_t at = 0;
    while (at < run.console.size() && at < want.console.size() && run.console[at] == want.console[at]) ++at;
    const size_t from = at < 24 ? 0 : at - 24;
    out.push_back("console parts at byte " + std::to_string(at) + ": got \"" +
                  Escape(run.console.substr(from, 64)) + "\", want \"" +
                  Escape(want.console.substr(from, 64)) + "\"");
  }
  if (run.dialogs != want.dialogs) {
    out.push_back("dialogs " + Join(run.dialogs) + ", want " + Join(want.dialogs));
  }
  if (ops != want.ops) out.push_back("commands " + FirstDifference(ops, want.ops));
  if (run.pauses != want.pauses) out.push_back("pauses " + Join(run.pauses) + ", want " + Join(want.pauses));
  if (run.lockHoldsAtDialogs != want.lockHoldsAtDialogs) {
    out.push_back("lock holds at dialogs " + Join(run.lockHoldsAtDialogs) + ", want " +
                  Join(want.lockHoldsAtDialogs));
  }
  if (!SameLeftovers(run.left, want.left)) out.push_back("left " + run.leftDescription);
  if (run.flash != want.flash) out.push_back("flash differs from what the rules give");
  if (run.cis != want.cis) out.push_back("CIS differs from what the rules give");
  if (run.register03CF != want.register03CF || run.registerF7 != want.registerF7) {
    out.push_back("registers differ from what the rules give");
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

bool DropsWrites(const Injection& injection) {
  return std::any_of(injection.bridgeFaults.begin(), injection.bridgeFaults.end(),
                     [](const emu::BridgeFault& f) { return f.action == emu::FaultAction::IgnoreWrite; });
}

// The rules that hold whatever failed. A run that the rules give (matched)
// but that breaks one of them is a finding rather than a failure.
void CheckInvariants(const RunRecord& run, const ModelSetup& setup, const std::vector<std::string>& ops,
                     bool matched, Verdict& verdict) {
  std::vector<std::string>& problems = verdict.problems;
  if (run.runaway) problems.push_back("the run did not end: stopped after too many commands or dialogs");
  if (run.status != 0) problems.push_back("exit status " + std::to_string(run.status));
  if (!run.channelClosed) problems.push_back("the device channel was left open");
  if (!run.captionsAndOwnersRight) problems.push_back("a dialog with another caption or an owner");
  if (run.lateCompletionsIntoFreedMemory != 0) {
    problems.push_back("the ASPI manager completed a command into freed memory");
  }
  if (run.commands.size() != run.arrivals.size()) problems.push_back("commands reached another target");
  // Dialogs that could not be shown were never answered and note nothing.
  if (!run.dialogs.empty() && run.lockHoldsAtDialogs.size() == run.dialogs.size() &&
      run.dialogs.back().rfind("reconnect", 0) == 0 &&
      run.lockHoldsAtDialogs.back() != -1) {
    problems.push_back("the lock still existed at the final notice");
  }
  // The CIS block only ever gets back what it held.
  if (run.cis != setup.cis || std::find(ops.begin(), ops.end(), "cis-write other") != ops.end()) {
    problems.push_back("the CIS area was written with another block");
  }
  // No CIS write before a pass whose eight writes and eight reads all
  // worked, with the image in the flash.
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].rfind("cis-write", 0) != 0) continue;
    size_t at = i;
    while (at > 0 && ops[at - 1].rfind("cis-", 0) == 0) --at;
    bool verified = at >= 16 && run.arrivals[i].flashHoldsImage;
    for (size_t k = 0; verified && k < 8; ++k) {
      const size_t read = at - 8 + k;
      const size_t write = at - 16 + k;
      char wantRead[32];
      char wantWrite[40];
      std::snprintf(wantRead, sizeof wantRead, "flash-read %04X", static_cast<unsigned>(k * kChunk));
      std::snprintf(wantWrite, sizeof wantWrite, "flash-write %04X image", static_cast<unsigned>(k * kChunk));
      verified = ops[read] == wantRead && Good(run.commands[read]) && ops[write] == wantWrite &&
                 Good(run.commands[write]);
    }
    if (!verified) {
      problems.push_back("CIS write (command " + std::to_string(i + 1) + ") before a verified pass");
      break;
    }
  }
  // After failed passes that end the update, the last blanking that the
  // bridge took leaves the start of the flash erased.
  const size_t fail = run.console.rfind("Fail Firmware update!!\n");
  const size_t success = run.console.rfind("Success Firmware update!!\n");
  if (fail != std::string::npos && (success == std::string::npos || success < fail) &&
      !DropsWrites(setup.injection)) {
    for (size_t i = ops.size(); i-- > 0;) {
      if (ops[i].rfind("flash-write", 0) != 0) continue;
      if (ops[i] == "flash-write 0000 blank" && Good(run.commands[i]) &&
          !std::all_of(run.flash.begin(), run.flash.begin() + kChunk, [](uint8_t b) { return b == 0xFF; })) {
        problems.push_back("the flash start is not blank after four failed passes");
      }
      break;
    }
  }
  // A cancelled update writes nothing.
  if (Contains(run.dialogs, "confirm 0x24 7") || Contains(run.dialogs, "confirm 0x24 0")) {
    if (Contains(ops, "flash-write") || Contains(ops, "cis-write")) {
      problems.push_back("a cancelled update wrote to the bridge");
    }
    if (run.flash != setup.flash) problems.push_back("a cancelled update changed the flash");
  }
  // No update offered, nothing written.
  if (!Contains(run.dialogs, "confirm") && (Contains(ops, "flash-write") || Contains(ops, "cis-write"))) {
    problems.push_back("the bridge was written without the user's consent");
  }
  // A completed update leaves the image in the flash and the CIS as saved.
  if (Contains(run.dialogs, "complete 0x40") && run.flash != setup.image) {
    problems.push_back("the update was reported complete but the flash does not hold the image");
  }
  if (!run.left.None()) {
    if (matched && !run.left.heapAllocations && !run.left.registryKeys) {
      verdict.findings.push_back(kKeptForTheManager);
    } else {
      problems.push_back("left outstanding: " + run.leftDescription);
    }
  }
}

}  // namespace

std::vector<std::string> OpLines(const RunRecord& run, const Flash& image, const Cis& backup) {
  std::vector<std::string> lines;
  for (const emu::CommandLogEntry& entry : run.commands) lines.push_back(OpLine(entry, image, backup));
  return lines;
}

Verdict Judge(const RunRecord& run, const ModelSetup& setup, const std::vector<Expected>& allowed) {
  Verdict verdict;
  const std::vector<std::string> ops = OpLines(run, setup.image, setup.cis);
  std::vector<std::string> closest;
  bool matched = false;
  for (const Expected& want : allowed) {
    std::vector<std::string> differences = Mismatches(run, ops, want);
    if (differences.empty()) {
      matched = true;
      break;
    }
    if (closest.empty() || differences.size() < closest.size()) closest = differences;
  }
  if (!matched) {
    for (const std::string& difference : closest) verdict.problems.push_back(difference);
  }
  CheckInvariants(run, setup, ops, matched, verdict);
  return verdict;
}

}  // namespace faults
