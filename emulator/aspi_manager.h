// The emulated ASPI manager library: host adapters with SCSI targets at
// target and LUN addresses, and the two entry points of the library.
#pragma once

#include <cstdint>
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

struct AspiManager {
  std::vector<AspiAdapter> adapters;
  AspiCompletion completion = AspiCompletion::Immediate;
  // Value returned by GetASPI32SupportInfo in its upper bytes; the low byte
  // is always the adapter count.
  uint32_t supportInfoHigh = 0x0100;  // SS_COMP in the status byte
  bool exportSupportInfo = true;
  bool exportSendCommand = true;
  uint64_t commandsSent = 0;
};

// Installs the ASPI manager as a library of the machine at the given path
// (normally the system directory joined with "WNASPI32.DLL").
class Machine;
void InstallAspiLibrary(Machine& machine, const std::string& path);
// A library of the same name that must never be loaded (a planted copy).
void PlantLibrary(Machine& machine, const std::string& path);

}  // namespace emu
