// The emulated machine of the fault tests: the product on E: over SCSI
// pass-through (NT) or the ASPI manager (9x), one in-process run of the
// updater on it, and everything that run left behind.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/updater.h"
#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {

enum class Platform { Nt, Win9x };

constexpr size_t kApiCount = static_cast<size_t>(emu::Api::Count);
using ApiCounts = std::array<uint64_t, kApiCount>;
using Flash = std::array<uint8_t, emu::kBridgeFlashSize>;
using Cis = std::array<uint8_t, emu::kBridgeCisSize>;

// A machine and a way through the dialogs that, without faults, gives one
// known run.
struct Baseline {
  std::string name;
  Platform platform = Platform::Nt;
  RunMode mode = RunMode::UpdateBuiltIn;
  bool confirm = true;            // the answer to "run the firmware update?"
  bool flashReadsCorrupt = false;  // every flash read returns one byte inverted
};

// The fault that makes a baseline's flash reads corrupt: one byte of every
// read inverted, never one of the version stamp.
emu::BridgeFault CorruptFlashReads();

// What a case adds to its baseline.
struct Injection {
  std::vector<emu::BridgeFault> bridgeFaults;
  bool apiFault = false;
  emu::Api api = emu::Api::Count;
  uint64_t from = 0;   // the first failing call (1-based)
  uint64_t count = 0;  // how many calls fail (tk930s_test::kEveryLaterCall: all from then on)
  std::deque<uint32_t> mutexWaits;  // forced results of the next lock waits
  // Answers to the retry question after a failed update, in order; No once
  // they run out.
  std::vector<int> retryAnswers;
};

// The bridge, noting the platform calls made before the first command
// reached it and, for each CIS write, whether the flash then held the new
// image.
class ObservedBridge : public emu::Tk930sBridge {
 public:
  // A run that sends more commands than this does not end by itself: the
  // bridge then stops it by throwing RunawayRun.
  static constexpr size_t kCommandLimit = 20000;

  emu::ScsiReply Execute(emu::ScsiCommand& command) override;

  struct Arrival {
    emu::BridgeOp op = emu::BridgeOp::Any;
    bool flashHoldsImage = false;  // CIS writes only
  };
  const emu::Machine* machine = nullptr;
  Flash image{};
  std::vector<Arrival> arrivals;
  ApiCounts callsBeforeFirstCommand{};
};

// Thrown into the updater to end a run that would not end.
struct RunawayRun {};

struct ObservedRun {
  int status = -1;
  bool runaway = false;  // stopped after too many commands or dialogs
  std::string console;
  std::vector<std::string> dialogs;  // DialogLine of each, in order
  bool captionsAndOwnersRight = true;
  std::vector<emu::CommandLogEntry> commands;
  std::vector<ObservedBridge::Arrival> arrivals;
  ApiCounts calls{};  // every platform call of the run, per kind
  ApiCounts callsBeforeFirstCommand{};
  std::vector<uint32_t> pauses;
  Flash flash{};
  Cis cis{};
  uint8_t register03CF = 0;
  uint8_t registerF7 = 0;
  bool channelClosed = false;
  emu::Outstanding left;
  std::string leftDescription;
  // Holds of the channel lock while each dialog was shown (-1: no lock).
  std::vector<int> lockHoldsAtDialogs;
  // How many commands had reached the machine when each of those dialogs
  // was answered.
  std::vector<size_t> commandsAtDialogs;
  uint64_t lateCompletionsIntoFreedMemory = 0;
};

// The image files and expected images shared by every run.
class Images {
 public:
  Images();
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  const std::string& FilePath() const { return filePath_; }
  // What the flash holds after an update in the given mode.
  const Flash& For(RunMode mode) const { return mode == RunMode::UpdateFromFile ? file_ : builtIn_; }

 private:
  tk930s_test::TempDir dir_;
  std::string filePath_;
  Flash builtIn_{};
  Flash file_{};
};

// Builds the baseline's machine with the bridge's flash and CIS given, runs
// the updater once in this process with the injection, and records it.
ObservedRun RunCase(const Baseline& baseline, const Injection& injection, const Images& images,
                  const Flash& flash = emu::DefaultFlashImage(),
                  const Cis& cis = emu::DefaultCisBlock());

}  // namespace tk930s_test
