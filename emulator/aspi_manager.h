// The emulated ASPI manager library: host adapters with SCSI targets at
// target and LUN addresses, and the two entry points of the library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/scsi_target.h"

namespace emu {

// When a command completes relative to SendASPI32Command.
enum class AspiCompletion {
  Immediate,  // before SendASPI32Command returns
  Pending,    // later: when the caller waits on the completion event
  Never,      // never: the caller's wait must be bounded
};

struct AspiAdapter {
  std::map<std::pair<uint8_t, uint8_t>, std::shared_ptr<ScsiTarget>> targets;  // (target, LUN)
};

// SRB_Status for a request block with a command the manager does not know.
constexpr uint8_t kAspiInvalidSrb = 0xE0;
// SRB_HaStat when the host adapter could not reach the target.
constexpr uint8_t kAspiHaStatSelectionTimeout = 0x11;

struct AspiManager {
  std::vector<AspiAdapter> adapters;
  AspiCompletion completion = AspiCompletion::Immediate;
  // SRB_Status of a command its target answered: SS_COMP with GOOD alone,
  // SS_ERR with any other status, as the manager's interface documents;
  // with completesEveryAnsweredCommand SS_COMP whatever the status, which
  // only SRB_TargStat then tells, as some managers report it.
  bool completesEveryAnsweredCommand = false;
  // Value returned by GetASPI32SupportInfo in its upper bytes; the low byte
  // is always the adapter count.
  uint32_t supportInfoHigh = 0x0100;  // SS_COMP in the status byte
  // Which entry points InstallAspiLibrary and PlantLibrary export; read when
  // the library is registered.
  bool exportSupportInfo = true;
  bool exportSendCommand = true;
  uint64_t commandsSent = 0;
  uint64_t supportInfoCalls = 0;

  // Commands accepted under AspiCompletion::Never. No wait completes them;
  // FinishHeldAspiCommands does, as a manager that comes back late would.
  std::deque<std::function<void()>> held;
  // A late completion found its request block no longer allocated (it was
  // freed while the manager still owned it), or its event no longer open.
  // The manager then writes nothing and signals nothing.
  uint64_t completionsIntoFreedBlocks = 0;
  uint64_t signalsToClosedEvents = 0;
};

// Installs the ASPI manager as a library of the machine at the given path
// (normally the system directory joined with "WNASPI32.DLL").
class Machine;
void InstallAspiLibrary(Machine& machine, const std::string& path);
// A library of the same name that must never be loaded (a planted copy). It
// exports working entry points, so that loading it would go unnoticed but
// for LibraryModel::loads.
void PlantLibrary(Machine& machine, const std::string& path);

// Completes the commands held under AspiCompletion::Never, in order.
void FinishHeldAspiCommands(Machine& machine);

}  // namespace emu
