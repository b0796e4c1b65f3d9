#include "tests/faults/fault_checks.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "tests/support/command_log.h"

namespace tk930s_test {

const char kKeptForTheManager[] =
    "a command left with the ASPI manager keeps its request block, event and library until the "
    "process ends";

namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kChunks = emu::kBridgeFlashSize / kChunk;
constexpr size_t kVersionOffset = 0x1003;
constexpr uint32_t kPauseMs = 2000;
constexpr int kPasses = 4;

const std::string kProgress = "P:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r";
const std::string kLatest = "3.20.13.3";

bool Good(const emu::CommandLogEntry& entry) {
  return entry.reply.delivered && entry.reply.status == emu::kStatusGood;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool IsWrite(const std::string& op) {
  return StartsWith(op, "flash-write") || StartsWith(op, "cis-write");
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

std::string VersionAt(const Flash& flash) {
  char text[32];
  const uint8_t* v = flash.data() + kVersionOffset;
  std::snprintf(text, sizeof text, "%x.%x.%x.%x", v[0], v[1], v[2], v[3]);
  return text;
}

// One dialog as DialogLine gives it: "confirm 0x24 6".
struct Dialog {
  std::string name;
  int answer = 0;
};

std::vector<Dialog> Parse(const std::vector<std::string>& lines) {
  std::vector<Dialog> dialogs;
  for (const std::string& line : lines) {
    Dialog dialog;
    const size_t space = line.find(' ');
    dialog.name = line.substr(0, space);
    const size_t last = line.rfind(' ');
    if (last != std::string::npos) dialog.answer = std::atoi(line.c_str() + last + 1);
    dialogs.push_back(dialog);
  }
  return dialogs;
}

// Reads a console text from the front, a literal at a time.
class ConsoleReader {
 public:
  explicit ConsoleReader(const std::string& text) : text_(text) {}
  bool Take(const std::string& literal) {
    if (text_.compare(at_, literal.size(), literal) != 0) return false;
    at_ += literal.size();
    return true;
  }
  bool AtEnd() const { return at_ == text_.size(); }
  std::string Rest() const { return Escape(text_.substr(at_, 80)); }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

// One attempt at the update as its console lines tell it.
struct Attempt {
  int passes = 0;       // write-read-compare passes
  bool flashVerified = false;
  bool cisRestored = false;
};

// The lines of one update attempt: up to four passes until one verifies,
// then the CIS restore; four that fail end the attempt.
bool ReadAttempt(ConsoleReader& console, bool progress, Attempt& attempt) {
  const std::string pass = progress ? "Firmware Writing...\n" + kProgress + "\nFirmware Reading...\n" +
                                          kProgress + "\nFirmware Comparing...\n"
                                    : "Firmware Writing...\nFirmware Reading...\nFirmware Comparing...\n";
  while (attempt.passes < kPasses && console.Take(pass)) {
    ++attempt.passes;
    if (console.Take("Success Firmware update!!\n")) {
      attempt.flashVerified = true;
      if (console.Take("Success Restore CIS Info\n")) {
        attempt.cisRestored = true;
        return true;
      }
      return console.Take("Fail CIS verify\n");
    }
  }
  return attempt.passes == kPasses && console.Take("Fail Firmware update!!\n");
}

// The script of each outcome, by the dialogs shown (names in order; the
// answers are checked with the console).
struct OutcomeScript {
  const char* outcome;
  std::vector<std::string> dialogs;  // "retries*": any number of failed-retry questions
  bool reachesTheQuestion;           // the console shows the version and the offer
};

const std::vector<OutcomeScript>& Scripts() {
  static const std::vector<OutcomeScript> scripts = {
      {.outcome = "no product", .dialogs = {"no-drive"}, .reachesTheQuestion = false},
      {.outcome = "backup failed", .dialogs = {"no-drive", "reconnect"}, .reachesTheQuestion = false},
      {.outcome = "already latest", .dialogs = {"already-latest"}, .reachesTheQuestion = false},
      {.outcome = "file not found", .dialogs = {"file-not-found", "reconnect"}, .reachesTheQuestion = false},
      {.outcome = "cancelled", .dialogs = {"advice", "confirm", "reconnect"}, .reachesTheQuestion = true},
      {.outcome = "updated",
       .dialogs = {"advice", "confirm", "retries*", "complete", "reconnect"},
       .reachesTheQuestion = true},
      {.outcome = "update failed after retries",
       .dialogs = {"advice", "confirm", "retries*", "failed", "reconnect"},
       .reachesTheQuestion = true},
  };
  return scripts;
}

bool Fits(const std::vector<Dialog>& dialogs, const OutcomeScript& script, size_t* retries) {
  size_t at = 0;
  *retries = 0;
  for (const std::string& name : script.dialogs) {
    if (name == "retries*") {
      while (at < dialogs.size() && dialogs[at].name == "failed-retry") {
        ++at;
        ++*retries;
      }
      continue;
    }
    if (at >= dialogs.size() || dialogs[at].name != name) return false;
    ++at;
  }
  return at == dialogs.size();
}

bool Proceeds(int answer) { return answer == 6; }  // IDYES; a box that failed answers 0

// The console and the answers of the outcome reached.
void CheckScript(const ObservedRun& run, const RunSetup& setup, const std::vector<Dialog>& dialogs,
                 const OutcomeScript& script, size_t retries, Verdict& verdict) {
  std::vector<std::string>& problems = verdict.problems;
  const auto problem = [&](const std::string& what) { problems.push_back(verdict.outcome + ": " + what); };
  for (const Dialog& dialog : dialogs) {
    if (dialog.name == "confirm" || dialog.name == "failed-retry") continue;
    if (dialog.answer != 1 && dialog.answer != 0) problem("the " + dialog.name + " notice was answered " +
                                                          std::to_string(dialog.answer));
  }
  const bool modeA = setup.baseline.mode == RunMode::UpdateBuiltIn;
  ConsoleReader console(run.console);
  const std::string outcome = script.outcome;
  if (outcome == "no product") {
    if (!console.Take("Applicable products could not be found.\n")) problem("console " + console.Rest());
    if (!run.arrivals.empty()) problem("commands reached the bridge");
  } else if (outcome == "backup failed") {
    if (!console.Take("Fail Backup CIS Info\n")) problem("console " + console.Rest());
  } else {
    // The version the flash held before the run, or nothing read at all.
    const std::set<std::string> versions = {VersionAt(setup.flash), "0.0.0.0"};
    std::string shownVersion;
    for (const std::string& version : versions) {
      if (modeA ? console.Take("Firmware Version (CURRENT):" + version + "\n")
                : console.Take("Tavik FW (CURRENT):\n VER : " + version + "\n")) {
        shownVersion = version;
        break;
      }
    }
    if (shownVersion.empty()) problem("no current version line: " + console.Rest());
    // Zeros shown for a stamp that did not arrive are said to be unread.
    const bool saidUnread =
        console.Take("The firmware version could not be read from the product.\n");
    if (!shownVersion.empty() && shownVersion != VersionAt(setup.flash) && !saidUnread) {
      problem("a version that was not read shown as the product's");
    }
    if (shownVersion == VersionAt(setup.flash) && shownVersion != "0.0.0.0" && saidUnread) {
      problem("a version that was read said to be unread");
    }
    if (outcome == "already latest") {
      if (!console.Take("The latest firmware has already been applied.\n")) problem("console " + console.Rest());
      if (!modeA || VersionAt(setup.flash) != kLatest) problem("offered as latest");
    } else if (outcome == "file not found") {
      if (modeA || !console.Take("FW file is not found.\n")) problem("console " + console.Rest());
    } else {
      if (modeA) {
        // Either line, or neither, depending on the stamp and the chunks
        // that arrived.
        if (!console.Take("The flash does not hold the complete firmware of this version.\n")) {
          console.Take("The flash could not be read whole, so it could not be checked for the "
                       "complete firmware of this version.\n");
        }
      } else if (!console.Take("FW size=28000 Bytes\nTavik FW (BIN FILE):\n VER : 3.20.14.0\n")) {
        problem("no file lines: " + console.Rest());
      }
      const Dialog& confirm = dialogs[1];
      if (outcome == "cancelled") {
        if (Proceeds(confirm.answer)) problem("went no further after a Yes");
        if (!console.Take("Update canceled.\n")) problem("console " + console.Rest());
      } else {
        if (!Proceeds(confirm.answer)) problem("updated without a Yes");
        if (!console.Take("FW update execute.\n")) problem("console " + console.Rest());
        // One attempt for the offer and one for each Yes to the retry
        // question; every attempt but an updated run's last one failed.
        std::vector<Attempt> attempts;
        while (!console.AtEnd()) {
          Attempt attempt;
          if (!ReadAttempt(console, modeA, attempt)) {
            problem("console of attempt " + std::to_string(attempts.size() + 1) + ": " + console.Rest());
            break;
          }
          attempts.push_back(attempt);
        }
        for (size_t i = 0; i < retries; ++i) {
          const bool last = i + 1 == retries;
          const bool yes = Proceeds(dialogs[2 + i].answer);
          if (yes == (last && outcome != "updated")) problem("retry answer " + std::to_string(i + 1));
        }
        const size_t wanted = outcome == "updated" ? retries + 1 : retries;
        if (attempts.size() != wanted) {
          problem(std::to_string(attempts.size()) + " attempts for " + std::to_string(retries) + " retry questions");
        }
        for (size_t i = 0; i < attempts.size(); ++i) {
          const bool restored = attempts[i].cisRestored;
          if (restored != (outcome == "updated" && i + 1 == attempts.size())) {
            problem("attempt " + std::to_string(i + 1) + (restored ? " succeeded" : " failed") +
                    " against its dialogs");
          }
        }
        // A pause of two seconds after each pass that failed and each CIS
        // restore that did not verify: four for a failed restore, up to
        // three before one that verified.
        size_t least = 0;
        size_t most = 0;
        for (const Attempt& a : attempts) {
          const size_t failedPasses = static_cast<size_t>(a.passes) - (a.flashVerified ? 1 : 0);
          least += failedPasses + (a.flashVerified && !a.cisRestored ? kPasses : 0);
          most += failedPasses + (a.flashVerified ? (a.cisRestored ? kPasses - 1 : kPasses) : 0);
        }
        if (run.pauses.size() < least || run.pauses.size() > most) {
          problem(std::to_string(run.pauses.size()) + " pauses, want " + std::to_string(least) + " to " +
                  std::to_string(most));
        }
      }
    }
  }
  if (!script.reachesTheQuestion || outcome == "cancelled") {
    if (!run.pauses.empty()) problem("pauses without an update");
  }
  if (!console.AtEnd()) problem("more console text: " + console.Rest());
  for (const uint32_t pause : run.pauses) {
    if (pause != kPauseMs) problem("a pause of " + std::to_string(pause) + " ms");
  }
}

bool DropsWrites(const Injection& injection) {
  return std::any_of(injection.bridgeFaults.begin(), injection.bridgeFaults.end(),
                     [](const emu::BridgeFault& f) { return f.action == emu::FaultAction::IgnoreWrite; });
}

// Whether a fault of the plan with the given action acted on the run's i-th
// command (a dropped write, an altered read).
bool Hit(const Injection& injection, const ObservedRun& run, size_t i, emu::FaultAction action) {
  for (const emu::BridgeFault& f : injection.bridgeFaults) {
    if (f.action != action) continue;
    if (f.op != emu::BridgeOp::Any && f.op != run.arrivals[i].op) continue;
    uint64_t nth = 0;
    for (size_t k = 0; k <= i; ++k) {
      if (f.op == emu::BridgeOp::Any || run.arrivals[k].op == f.op) ++nth;
    }
    if (nth >= f.occurrence && (f.count == 0 || nth - f.occurrence < f.count)) return true;
  }
  return false;
}

bool AllBlank(Flash::const_iterator from, Flash::const_iterator to) {
  return std::all_of(from, to, [](uint8_t b) { return b == 0xFF; });
}

// The rules that hold whatever failed.
void CheckInvariants(const ObservedRun& run, const RunSetup& setup, const std::vector<Dialog>& dialogs,
                     const std::vector<std::string>& ops, Verdict& verdict) {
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
      dialogs.back().name == "reconnect" && run.lockHoldsAtDialogs.back() != -1) {
    problems.push_back("the lock still existed at the final notice");
  }

  // Consent: a Yes to the offer lets the update write; a No to the retry
  // question ends it. Nothing is written to the flash or the CIS area
  // outside those windows.
  {
    std::vector<std::pair<size_t, bool>> turns;  // (commands so far, may write from here)
    size_t answered = 0;
    for (size_t i = 0; i < dialogs.size(); ++i) {
      // Only answered dialogs were noted; one whose box failed answers 0.
      const bool noted = dialogs[i].answer != 0 && answered < run.commandsAtDialogs.size();
      const size_t at = noted ? run.commandsAtDialogs[answered++] : 0;
      if (!noted) continue;
      if (dialogs[i].name == "confirm" || dialogs[i].name == "failed-retry") {
        turns.push_back({at, Proceeds(dialogs[i].answer)});
      } else if (dialogs[i].name != "advice") {
        turns.push_back({at, false});
      }
    }
    for (size_t i = 0; i < ops.size(); ++i) {
      if (!IsWrite(ops[i])) continue;
      bool allowed = false;
      for (const auto& turn : turns) {
        if (turn.first <= i) allowed = turn.second;
      }
      if (!allowed) {
        problems.push_back("command " + std::to_string(i + 1) + " (" + ops[i] +
                           ") written without the user's consent");
        break;
      }
    }
  }

  // The CIS area only ever gets back the block it held, and only after a
  // pass whose eight writes and eight reads all worked, with the image in
  // the flash.
  if (run.cis != setup.cis || std::find(ops.begin(), ops.end(), "cis-write other") != ops.end()) {
    problems.push_back("the CIS area was written with another block");
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!StartsWith(ops[i], "cis-write")) continue;
    size_t at = i;
    while (at > 0 && StartsWith(ops[at - 1], "cis-")) --at;
    bool verified = at >= 2 * kChunks && run.arrivals[i].flashHoldsImage;
    for (size_t k = 0; verified && k < kChunks; ++k) {
      const size_t read = at - kChunks + k;
      const size_t write = at - 2 * kChunks + k;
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

  // The flash: each 4 KiB chunk holds what it held before or the image's
  // chunk, and the first chunk may also be blank (what a failed pass leaves
  // it). A run that was told of success holds the image; one that wrote
  // nothing holds the old flash.
  const bool anyFlashWrite =
      std::any_of(ops.begin(), ops.end(), [](const std::string& op) { return StartsWith(op, "flash-write"); });
  for (size_t c = 0; c < kChunks; ++c) {
    const auto from = run.flash.begin() + static_cast<std::ptrdiff_t>(c * kChunk);
    const auto to = from + static_cast<std::ptrdiff_t>(kChunk);
    const bool old = std::equal(from, to, setup.flash.begin() + static_cast<std::ptrdiff_t>(c * kChunk));
    const bool image = std::equal(from, to, setup.image.begin() + static_cast<std::ptrdiff_t>(c * kChunk));
    if (!old && !image && !(c == 0 && AllBlank(from, to))) {
      problems.push_back("flash chunk " + std::to_string(c) + " holds neither the old data nor the image");
    }
  }
  if (!anyFlashWrite && run.flash != setup.flash) problems.push_back("the flash changed without a write");
  if (verdict.outcome == "updated" && run.flash != setup.image) {
    problems.push_back("the update was reported complete but the flash does not hold the image");
  }
  // After four failed passes end the update, the last blanking that the
  // bridge took leaves the start of the flash erased.
  const size_t fail = run.console.rfind("Fail Firmware update!!\n");
  const size_t success = run.console.rfind("Success Firmware update!!\n");
  if (fail != std::string::npos && (success == std::string::npos || success < fail) &&
      !DropsWrites(setup.injection)) {
    for (size_t i = ops.size(); i-- > 0;) {
      if (!StartsWith(ops[i], "flash-write")) continue;
      if (ops[i] == "flash-write 0000 blank" && Good(run.commands[i]) &&
          !AllBlank(run.flash.begin(), run.flash.begin() + kChunk)) {
        problems.push_back("the flash start is not blank after four failed passes");
      }
      break;
    }
  }

  // Registers: the teardown sets 0x03CF back to 0x02 and clears bit 0 of
  // 0x00F7 again, as at power-on. The exceptions: a register command that
  // failed or was dropped, a failed read of 0x00F7 (nothing is written back
  // then), and platform faults that keep commands from leaving at all.
  const bool platformFaults = setup.injection.apiFault || !setup.injection.mutexWaits.empty();
  const auto stored = [&](size_t i) { return Good(run.commands[i]) && !Hit(setup.injection, run, i, emu::FaultAction::IgnoreWrite); };
  size_t last03CF = ops.size();
  size_t lastF7Read = ops.size();
  size_t lastF7Write = ops.size();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (StartsWith(ops[i], "register-write 03CF=")) last03CF = i;
    if (ops[i] == "register-read 00F7") lastF7Read = i;
    if (StartsWith(ops[i], "register-write 00F7=")) lastF7Write = i;
  }
  if (last03CF == ops.size()) {
    if (run.register03CF != emu::kAccessControlPowerOn) problems.push_back("register 03CF changed without a write");
  } else {
    if (ops[last03CF] != "register-write 03CF=02" && !platformFaults) {
      problems.push_back("the teardown did not set register 03CF back");
    }
    if (stored(last03CF) && run.register03CF != emu::kAccessControlPowerOn &&
        ops[last03CF] == "register-write 03CF=02") {
      problems.push_back("register 03CF left at " + std::to_string(run.register03CF));
    }
    if (run.register03CF != emu::kAccessControlPowerOn && run.register03CF != 0x00) {
      problems.push_back("register 03CF left at " + std::to_string(run.register03CF));
    }
  }
  if (run.registerF7 != emu::kUpdateFlagPowerOn) {
    const bool readFailed = lastF7Read < ops.size() &&
                            (!Good(run.commands[lastF7Read]) ||
                             Hit(setup.injection, run, lastF7Read, emu::FaultAction::FlipByte));
    const bool writeLost = lastF7Write < ops.size() && !stored(lastF7Write);
    const bool leftSet = lastF7Write < ops.size() && ops[lastF7Write] == "register-write 00F7=01";
    if (run.registerF7 != (emu::kUpdateFlagPowerOn | 0x01) || !(readFailed || writeLost || leftSet || platformFaults)) {
      problems.push_back("register 00F7 left at " + std::to_string(run.registerF7));
    }
    if (leftSet && !readFailed && !platformFaults) problems.push_back("bit 0 of 00F7 was not cleared again");
  }

  // Everything given back, but for the block a 9x run may leave with the
  // ASPI manager.
  if (!run.left.None()) {
    const emu::Outstanding& left = run.left;
    if (setup.baseline.platform == Platform::Win9x && left.handles == 1 && left.virtualAllocations == 1 &&
        left.modules == 1 && left.heapAllocations == 0 && left.registryKeys == 0) {
      verdict.findings.push_back(kKeptForTheManager);
    } else {
      problems.push_back("left outstanding: " + run.leftDescription);
    }
  }
}

}  // namespace

std::vector<std::string> OpLines(const ObservedRun& run, const Flash& image, const Cis& backup) {
  const tk930s_test::WriteLabels labels{.image = image.data(),
                                        .imageSize = image.size(),
                                        .cis = backup.data(),
                                        .cisSize = backup.size()};
  return tk930s_test::OpLines(run.commands, &labels);
}

Verdict Judge(const ObservedRun& run, const RunSetup& setup) {
  Verdict verdict;
  const std::vector<std::string> ops = OpLines(run, setup.image, setup.cis);
  const std::vector<Dialog> dialogs = Parse(run.dialogs);
  size_t retries = 0;
  const OutcomeScript* reached = nullptr;
  for (const OutcomeScript& script : Scripts()) {
    if (Fits(dialogs, script, &retries)) {
      reached = &script;
      break;
    }
  }
  if (reached == nullptr) {
    std::string shown;
    for (const std::string& line : run.dialogs) shown += (shown.empty() ? "" : ", ") + line;
    verdict.problems.push_back("no outcome has the dialogs [" + shown + "]");
  } else {
    verdict.outcome = reached->outcome;
    // A channel that never carried a command did not open.
    if (verdict.outcome == "backup failed" && run.arrivals.empty()) verdict.outcome = "channel did not open";
    CheckScript(run, setup, dialogs, *reached, retries, verdict);
  }
  CheckInvariants(run, setup, dialogs, ops, verdict);
  return verdict;
}

}  // namespace tk930s_test
