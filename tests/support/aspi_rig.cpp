#include "tests/support/aspi_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "emulator/aspi_manager.h"
#include "emulator/standard_machines.h"
#include "win32/windows_api.h"

namespace tk930s_test {

namespace {

// "TAVIK" at width 8 gets three trailing spaces; a text longer than the width loses its tail.
std::string Padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

// The identity is set before InquiryData() is called, and the result is stored once: changing
// vendor, product or revision later leaves the inquiry bytes as they were.
AspiTestTarget::AspiTestTarget(const std::string& vendorText, const std::string& productText,
                               const std::string& revisionText) {
  vendor = vendorText;
  product = productText;
  revision = revisionText;
  inquiry = InquiryData();
}

emu::ScsiReply AspiTestTarget::Execute(emu::ScsiCommand& command) {
  // INQUIRY gets a default reply, so a scripted status or sense affects the other commands but not
  // identification.
  if (!command.cdb.empty() && command.cdb[0] == 0x12) {
    // The smallest of three lengths wins: with a 96-byte buffer, 36 in CDB byte 4 and 40 inquiry
    // bytes, 36 are copied. A CDB of fewer than five bytes counts as asking for 0.
    const size_t n = std::min<size_t>({command.dataLength, command.cdb.size() > 4 ? command.cdb[4] : 0u,
                                       inquiry.size()});
    if (command.data != nullptr && n != 0) std::memcpy(command.data, inquiry.data(), n);
    return emu::ScsiReply{};
  }
  // Data is delivered whatever the scripted status is. When dataIn is shorter than the buffer, the
  // rest of the buffer keeps its old bytes.
  if (command.dir == emu::DataDir::In && command.data != nullptr) {
    const size_t n = std::min<size_t>(command.dataLength, dataIn.size());
    if (n != 0) std::memcpy(command.data, dataIn.data(), n);
  }
  emu::ScsiReply reply;
  reply.status = status;
  reply.sense = sense;
  return reply;
}

void ExpectBlockEventAndLibraryOnly(const emu::Machine& machine) {
  const emu::Outstanding left = machine.Leftovers();
  EXPECT_EQ(left.virtualAllocations, 1u);
  EXPECT_EQ(left.handles, 1u);
  EXPECT_EQ(left.modules, 1u);
  EXPECT_EQ(left.heapAllocations, 0u);
  EXPECT_EQ(left.registryKeys, 0u);
}

std::string SystemLibraryPath(const emu::Machine& machine) {
  return machine.systemDirectory + "\\WNASPI32.DLL";
}

// The pointer decides, not the text: null writes "Problem" instead of the hardware key.
void AddConfigEntry(emu::Machine& machine, const std::string& entry,
                    const std::string* hardwareKey) {
  const std::string path = "Config Manager\\Enum\\" + entry;
  if (hardwareKey != nullptr) {
    machine.registry.SetString(emu::RegRoot::DynData, path, "HardWareKey", *hardwareKey);
  } else {
    machine.registry.SetString(emu::RegRoot::DynData, path, "Problem", "");
  }
}

// The values are stored as given. Padding to INQUIRY field widths is left to the caller, as
// AddDrive does it.
void AddEnumEntry(emu::Machine& machine, const std::string& hardwareKey, const EnumEntry& entry) {
  const std::string path = "Enum\\" + hardwareKey;
  const emu::RegRoot root = emu::RegRoot::LocalMachine;
  machine.registry.SetString(root, path, "CurrentDriveLetterAssignment", entry.letter);
  machine.registry.SetString(root, path, "Manufacturer", entry.manufacturer);
  machine.registry.SetString(root, path, "ProductId", entry.productId);
  machine.registry.SetString(root, path, "RevisionLevel", entry.revisionLevel);
  machine.registry.SetString(root, path, "SCSITargetID", entry.targetId);
  machine.registry.SetString(root, path, "SCSILUN", entry.lun);
}

void SetRawText(emu::Machine& machine, emu::RegRoot root, const std::string& path,
                const std::string& name, const std::string& bytes) {
  // Raw bytes keep the stored length equal to bytes.size(), which lets a test store text with no
  // terminator or with zeros inside.
  machine.registry.Create(root, path).SetValue(name, 1 /* REG_SZ */,
                                               std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The machine member is declared before scope_, so it exists when the scope is entered and
// outlives it. Keep that order.
AspiRig::AspiRig(bool installManager) : scope_(machine) {
  machine.SetWin9x();
  if (installManager) emu::InstallAspiLibrary(machine, SystemLibraryPath(machine));
}

std::shared_ptr<AspiTestTarget> AspiRig::AddDrive(char letter, uint8_t adapter, uint8_t target,
                                                  uint8_t lun, const std::string& vendor,
                                                  const std::string& product,
                                                  const std::string& revision) {
  auto drive = std::make_shared<AspiTestTarget>(vendor, product, revision);
  // The same keys and values as emu::AddAspiDrive, with entry names that
  // stay distinct for any number of drives.
  const std::string hardwareKey = emu::AspiHardwareKey(*drive, adapter, target, lun);
  emu::RegKey& configEnum =
      machine.registry.Create(emu::RegRoot::DynData, "Config Manager\\Enum");
  char entry[16];
  // The number is one more than the entries already there, including those from AddConfigEntry:
  // the first is C29A0001, the seventeenth C29A0011. Removing an entry would let a later name
  // repeat one in use.
  std::snprintf(entry, sizeof entry, "C29A%04X",
                static_cast<unsigned>(configEnum.subkeys.size() + 1));
  AddConfigEntry(machine, entry, &hardwareKey);
  EnumEntry values;
  values.letter = std::string(1, letter);
  values.manufacturer = Padded(vendor, 8);
  values.productId = Padded(product, 16);
  values.revisionLevel = Padded(revision, 4);
  values.targetId = std::to_string(target);
  values.lun = std::to_string(lun);
  AddEnumEntry(machine, hardwareKey, values);
  while (machine.aspi.adapters.size() <= adapter) machine.aspi.adapters.emplace_back();
  // The list has been grown to include this index, so adapter 2 on an empty list creates 0, 1 and
  // 2. The test shares ownership of the drive and can change its answers after this. A second
  // drive at the same address replaces the first here.
  machine.aspi.adapters[adapter].targets[{target, lun}] = drive;
  return drive;
}

void AspiRig::FreeLeftovers() {
  // begin() is taken afresh on each pass because releasing an item removes its record; the loops
  // end only once the records are gone.
  while (!machine.virtualAllocations.empty()) {
    VirtualFree(reinterpret_cast<LPVOID>(machine.virtualAllocations.begin()->first), 0,
                MEM_RELEASE);
  }
  while (!machine.handles.empty()) {
    CloseHandle(reinterpret_cast<HANDLE>(machine.handles.begin()->first));
  }
  while (!machine.modules.empty()) {
    FreeLibrary(reinterpret_cast<HMODULE>(machine.modules.begin()->first));
  }
}

// The position is a log size noted earlier; at or past the end the result is empty. Entries are
// copied, so later commands do not change it.
std::vector<emu::CommandLogEntry> AspiRig::CommandsSince(size_t position) const {
  const auto& all = machine.log.commands;
  if (position >= all.size()) return {};
  return std::vector<emu::CommandLogEntry>(all.begin() + static_cast<std::ptrdiff_t>(position),
                                           all.end());
}

ScsiCommand MakeCommand(const std::vector<uint8_t>& cdb, DataDirection direction, uint8_t* data,
                        uint32_t dataLength) {
  ScsiCommand command = NoDataCommand(cdb.data(), static_cast<uint8_t>(cdb.size()));
  command.direction = direction;
  // Directions other than Out use dataIn. Only the pointer is stored, so the buffer must live
  // until the command has run.
  if (direction == DataDirection::Out) {
    command.dataOut = data;
  } else {
    command.dataIn = data;
  }
  command.dataLength = dataLength;
  return command;
}

}  // namespace tk930s_test
