// Emulated Windows 98 machines for the ASPI transport's tests: the manager
// library in the system directory, drives on host adapters, registry entries
// written one value at a time, and a target with scripted answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "emulator/scsi_target.h"
#include "scsi/scsi_command.h"

namespace tk930s_test {

// Answers INQUIRY with its inquiry bytes (the standard data of its identity
// until a test sets them) and every other command with the status, sense and
// data below.
class AspiTestTarget : public emu::ScsiTarget {
 public:
  AspiTestTarget(const std::string& vendorText, const std::string& productText,
                 const std::string& revisionText);
  emu::ScsiReply Execute(emu::ScsiCommand& command) override;
  std::string Kind() const override { return "aspi-test-target"; }

  std::vector<uint8_t> inquiry;
  uint8_t status = emu::kStatusGood;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> dataIn;
};

// The machine holds exactly one virtual block (the request block), one
// handle (its completion event) and one module (the manager library), and
// nothing else: what an attached transport holds, and what stays with a
// manager that has not yet completed a command.
void ExpectBlockEventAndLibraryOnly(const emu::Machine& machine);

// "<system directory>\WNASPI32.DLL" of the machine.
std::string SystemLibraryPath(const emu::Machine& machine);

// One HKEY_DYN_DATA "Config Manager\Enum" entry; without a hardware key the
// entry has no "HardWareKey" value.
void AddConfigEntry(emu::Machine& machine, const std::string& entry,
                    const std::string* hardwareKey);

// The HKEY_LOCAL_MACHINE "Enum" key that a hardware key names.
struct EnumEntry {
  std::string letter = "E";
  std::string manufacturer;
  std::string productId;
  std::string revisionLevel;
  std::string targetId = "0";
  std::string lun = "0";
};
void AddEnumEntry(emu::Machine& machine, const std::string& hardwareKey, const EnumEntry& entry);

// A REG_SZ value stored as the given bytes (no terminator is added).
void SetRawText(emu::Machine& machine, emu::RegRoot root, const std::string& path,
                const std::string& name, const std::string& bytes);

// The current machine for a test: Windows 98 with the ASPI manager
// installed in its system directory unless told otherwise.
class AspiRig {
 public:
  explicit AspiRig(bool installManager = true);
  AspiRig(const AspiRig&) = delete;
  AspiRig& operator=(const AspiRig&) = delete;

  // A drive letter for a test target with the given identity on a host
  // adapter: the registry keys and values of emu::AddAspiDrive, and the
  // target at its address.
  std::shared_ptr<AspiTestTarget> AddDrive(char letter, uint8_t adapter, uint8_t target,
                                           uint8_t lun, const std::string& vendor = "TAVIK",
                                           const std::string& product = "TK930S",
                                           const std::string& revision = "0100");
  // The commands that reached targets from the given log position on.
  std::vector<emu::CommandLogEntry> CommandsSince(size_t position) const;
  uint64_t Waits() const { return machine.faults.Calls(emu::Api::WaitForSingleObject); }
  // Gives back whatever is still allocated, open or loaded.
  void FreeLeftovers();

  emu::Machine machine;

 private:
  emu::MachineScope scope_;
};

// A command with the given CDB, direction and data (data out is read from
// data); sense length 18 and timeout 300 s as the device channel uses.
ScsiCommand MakeCommand(const std::vector<uint8_t>& cdb, DataDirection direction, uint8_t* data,
                        uint32_t dataLength);

}  // namespace tk930s_test
