// DeviceTreeIndex and the scan that uses it: one walk and one read of each
// device ID for all drive letters, the same node found as a walk per letter
// would find (the first in walk order, a failed read tried again), and the
// same scan outcome.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/windows/drive_letter_locator.h"
#include "devloc/windows/drive_resolve.h"
#include "emulator/standard_machines.h"

namespace {

uint64_t WalkCalls(const emu::Machine& machine) {
  return machine.faults.Calls(emu::Api::CM_Locate_DevNodeA) +
         machine.faults.Calls(emu::Api::CM_Get_Child) + machine.faults.Calls(emu::Api::CM_Get_Sibling);
}

// 22 other drives on D: to Y:, the product on Z:, and filler nodes after
// the USB controller: the scan walks the tree once and reads each ID at
// most once, and finds the product on Z: as before.
TEST(DeviceTreeIndex, TwentyThreeLettersWalkTheTreeOnce) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  machine.AddDrive('C', DRIVE_FIXED);
  for (char letter = 'D'; letter < 'Z'; ++letter) emu::AddOtherMakersUsbDrive(machine, letter);
  emu::AddProduct(machine, 'Z');
  for (int i = 0; i < 500; ++i) machine.devices.Add(machine.devices.Root(), "ROOT\\FILLER\\" + std::to_string(i));

  const uint64_t walkBefore = WalkCalls(machine);
  const size_t nodes = CollectDeviceNodes().size();
  const uint64_t oneWalk = WalkCalls(machine) - walkBefore;
  ASSERT_EQ(nodes, machine.devices.Size() - 1);

  const uint64_t walkStart = WalkCalls(machine);
  const uint64_t idsStart = machine.faults.Calls(emu::Api::CM_Get_Device_IDA);
  const uint64_t parentsStart = machine.faults.Calls(emu::Api::CM_Get_Parent);
  DriveLetterLocator locator;
  ProductIdentity identity{};
  ASSERT_TRUE(locator.FindProduct(&identity));
  EXPECT_STREQ(identity.vendorId, "3A7C");
  EXPECT_STREQ(identity.productId, "01D6");
  EXPECT_EQ(WalkCalls(machine) - walkStart, oneWalk);
  // Each ID read once, and each of the 22 letters after the first reads
  // its drive's ID once more to confirm what its fingerprint found: not 23
  // reads of every ID.
  EXPECT_LE(machine.faults.Calls(emu::Api::CM_Get_Device_IDA) - idsStart, nodes + 22);
  // Each letter still resolves its own parent and reads its own identity.
  EXPECT_EQ(machine.faults.Calls(emu::Api::CM_Get_Parent) - parentsStart, 23u);
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetDriveTypeA), 23u);
}

// Builds root children with the given device IDs, in order; returns the
// handles.
std::vector<DEVINST> Children(emu::Machine& machine, const std::vector<std::string>& ids) {
  std::vector<DEVINST> handles;
  for (const std::string& id : ids) handles.push_back(machine.devices.Add(machine.devices.Root(), id));
  return handles;
}

// Lookups after the first find what a fresh walk would: the first node in
// walk order with the ID, whether an earlier lookup read it or not.
TEST(DeviceTreeIndex, LaterLookupsFindTheFirstNodeInWalkOrder) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::vector<DEVINST> n = Children(machine, {"A\\0", "B\\0", "C\\0", "B\\0", "D\\0", "C\\0", "E\\0"});
  DeviceTreeIndex tree;
  tree.Walk();
  const struct {
    const char* id;
    DEVINST node;
  } lookups[] = {
      {"C\\0", n[2]},  // reads A, B, C
      {"B\\0", n[1]},  // from what was read
      {"D\\0", n[4]},  // reads the second B, then D
      {"B\\0", n[1]},  // the first B, not the second
      {"C\\0", n[2]},  // the first C; the second is not read yet
      {"E\\0", n[6]},
      {"C\\0", n[2]},  // both Cs read: still the first
      {"F\\0", 0},
      {"c\\0", 0},  // compared exactly
  };
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.id);
    EXPECT_EQ(tree.Find(lookup.id), lookup.node);
  }
  // Seven IDs, each read once, and each of the four nodes found in the
  // table (B, B, C, C) once more, to confirm.
  EXPECT_EQ(machine.faults.Calls(emu::Api::CM_Get_Device_IDA), 11u);
}

// A read that failed is tried again by the next lookup: a node that could
// not be read then, and is the first with the ID now, is the one found.
TEST(DeviceTreeIndex, AFailedReadIsTriedAgain) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::vector<DEVINST> n = Children(machine, {"A\\0", "X\\0", "B\\0", "X\\0", "C\\0"});
  machine.devices.Find(n[1])->failDeviceId = true;
  DeviceTreeIndex tree;
  tree.Walk();
  EXPECT_EQ(tree.Find("X\\0"), n[3]);  // the first X cannot be read
  EXPECT_EQ(tree.Find("X\\0"), n[3]);  // nor now
  machine.devices.Find(n[1])->failDeviceId = false;
  EXPECT_EQ(tree.Find("X\\0"), n[1]);  // now it can: it comes first
  EXPECT_EQ(tree.Find("C\\0"), n[4]);
  EXPECT_EQ(tree.Find("X\\0"), n[1]);
}

// A node found from what was read whose ID cannot be read again now is
// skipped, as a walk that cannot read it would: the next node with the ID
// is the one found.
TEST(DeviceTreeIndex, ANodeThatNoLongerReadsIsPassedOver) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::vector<DEVINST> n = Children(machine, {"A\\0", "X\\0", "X\\0", "B\\0"});
  DeviceTreeIndex tree;
  tree.Walk();
  EXPECT_EQ(tree.Find("B\\0"), n[3]);  // reads them all
  machine.devices.Find(n[1])->failDeviceId = true;
  EXPECT_EQ(tree.Find("X\\0"), n[2]);
  machine.devices.Find(n[1])->failDeviceId = false;
  EXPECT_EQ(tree.Find("X\\0"), n[1]);
}

// A walk whose root could not be located finds nothing and is tried again
// at the next lookup; a walk that succeeded is not made again.
TEST(DeviceTreeIndex, AWalkThatFailedIsMadeAgain) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::vector<DEVINST> n = Children(machine, {"A\\0", "B\\0"});
  DeviceTreeIndex tree;
  machine.devices.failLocate = true;
  tree.Walk();
  EXPECT_EQ(tree.Find("B\\0"), 0u);
  machine.devices.failLocate = false;
  tree.Walk();
  EXPECT_EQ(tree.Find("B\\0"), n[1]);
  const uint64_t locates = machine.faults.Calls(emu::Api::CM_Locate_DevNodeA);
  tree.Walk();
  EXPECT_EQ(machine.faults.Calls(emu::Api::CM_Locate_DevNodeA), locates);
}

// Many IDs after the first lookup: the table finds each one, and the first
// of each duplicate.
TEST(DeviceTreeIndex, ThousandsOfIdsAreFoundAfterTheFirstLookup) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back("ROOT\\N\\" + std::to_string(i % 4000));
  const std::vector<DEVINST> n = Children(machine, ids);
  DeviceTreeIndex tree;
  tree.Walk();
  EXPECT_EQ(tree.Find("NONE"), 0u);  // reads them all
  for (int i = 0; i < 4000; i += 7) {
    EXPECT_EQ(tree.Find("ROOT\\N\\" + std::to_string(i)), n[i]) << i;
  }
}

}  // namespace
