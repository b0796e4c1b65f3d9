// The machine building blocks give each drive its own registry entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "emulator/standard_machines.h"

namespace {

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
  std::set<std::string> hardwareKeys;
  for (const auto& entry : enumKey->subkeys) {
    const emu::RegValue* value = entry->FindValue("HardWareKey");
    ASSERT_NE(value, nullptr);
    hardwareKeys.insert(std::string(value->data.begin(), value->data.end()));
  }
  EXPECT_EQ(hardwareKeys.size(), 3u);
}

}  // namespace
