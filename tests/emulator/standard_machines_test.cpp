// The machine building blocks give each drive its own registry entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "emulator/standard_machines.h"

namespace {

// Machines are assembled with the drive helpers, and their registry is then read directly rather
// than through Windows calls. One test adds three drives to a single machine and requires entries
// that do not collide; the other builds a new machine per row and checks whether a key exists at
// all.
TEST(StandardMachines, EveryAspiDriveGetsItsOwnConfigManagerEntry) {
  emu::Machine machine;
  machine.SetWin9x();
  const char letters[] = {'E', 'F', 'G'};
  for (uint8_t i = 0; i < 3; ++i) {
    auto drive = std::make_shared<emu::PlainOpticalDrive>();
    drive->product = std::string("DRIVE ") + letters[i];
    emu::AddAspiDrive(machine, letters[i], drive, 0, i, 0);
  }
  emu::RegKey* enumKey = machine.registry.Find(emu::RegRoot::DynData, "Config Manager\\Enum");
  ASSERT_NE(enumKey, nullptr);
  ASSERT_EQ(enumKey->subkeys.size(), 3u);
  // A set drops duplicates, so two drives sharing a HardWareKey would leave fewer than three
  // values.
  std::set<std::string> hardwareKeys;
  for (const auto& entry : enumKey->subkeys) {
    const emu::RegValue* value = entry->FindValue("HardWareKey");
    ASSERT_NE(value, nullptr);
    hardwareKeys.insert(std::string(value->data.begin(), value->data.end()));
  }
  EXPECT_EQ(hardwareKeys.size(), 3u);
}

// HKLM\SYSTEM\MountedDevices belongs to the NT family's mount manager: a
// 9x machine has it only when a drive asks for it explicitly.
TEST(StandardMachines, OnlyNtMachinesHaveMountedDevices) {
  struct Row {
    const char* name;
    bool win9x;
    // Without a value the Windows family decides; true or false overrides it.
    std::optional<bool> asked;
    bool hasValues;
  };
  const Row rows[] = {
      {.name = "nt", .win9x = false, .asked = std::nullopt, .hasValues = true},
      {.name = "9x", .win9x = true, .asked = std::nullopt, .hasValues = false},
      {.name = "9x, asked for", .win9x = true, .asked = true, .hasValues = true},
      {.name = "nt, asked not to", .win9x = false, .asked = false, .hasValues = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::Machine machine;
    if (row.win9x) machine.SetWin9x();
    emu::UsbDrivePlan plan = emu::ProductDrivePlan('E');
    plan.mountedDevicesValue = row.asked;
    emu::AddUsbOpticalDrive(machine, plan, std::make_shared<emu::Tk930sBridge>());
    // Both drives get the same answer, because each puts its own value under the one shared key.
    emu::AddInternalOpticalDrive(machine, 'D', row.asked);
    const emu::RegKey* key = machine.registry.Find(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices");
    EXPECT_EQ(key != nullptr, row.hasValues);
    // The check above does not stop the test, so a missing key must not be dereferenced here.
    if (key != nullptr) {
      EXPECT_NE(key->FindValue("\\DosDevices\\E:"), nullptr);
      EXPECT_NE(key->FindValue("\\DosDevices\\D:"), nullptr);
    }
  }
}

}  // namespace
