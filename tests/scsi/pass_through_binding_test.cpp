// Binding CScsiSupport_IoControl to a drive or path, keeping the device open
// across commands, and releasing everything.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "platform/windows_api.h"
#include "scsi/ScsiSupport_IoControl.h"
#include "tests/support/scsi_test_target.h"

namespace {

ScsiRequest TestUnitReady() {
  ScsiRequest r;
  std::memset(&r, 0, sizeof(r));
  r.flags = kScsiFlagsDataIn;
  r.cdbLength = 6;
  r.senseLength = 18;
  return r;
}

class PassThroughBinding : public ::testing::Test {
 protected:
  PassThroughBinding() : scope_(machine) {
    for (char letter : {'A', 'E', 'F', 'Z'}) {
      auto target = std::make_shared<scsitest::ScsiTestTarget>();
      targets[letter] = target;
      machine.AddDrive(letter, DRIVE_CDROM, target);
    }
  }
  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  // Sends one command and answers the drive letter it reached (0: none).
  char Send() {
    ScsiRequest request = TestUnitReady();
    const size_t before = machine.log.commands.size();
    const int answer = transport.Execute(&request, nullptr);
    if (machine.log.commands.size() == before) return 0;
    EXPECT_EQ(answer, 1);
    return machine.log.commands.back().drive;
  }
  uint64_t Opens() const { return machine.faults.Calls(emu::Api::CreateFileA); }

  emu::Machine machine;
  emu::MachineScope scope_;
  std::map<char, std::shared_ptr<scsitest::ScsiTestTarget>> targets;
  CScsiSupport_IoControl transport;
};

TEST_F(PassThroughBinding, ConstructedStateIsUnattached) {
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.DevicePath(), nullptr);
  EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(transport.KeptOpen(), 0);
  EXPECT_EQ(Send(), 0);
  EXPECT_EQ(transport.Open(), 0);
  EXPECT_EQ(transport.KeptOpen(), 0);
}

TEST_F(PassThroughBinding, AttachDriveNamesTheLetterAndReportsAddressZero) {
  struct Case {
    uint32_t index;
    const char* path;
    char letter;
  };
  const Case cases[] = {{0, "\\\\.\\A:", 'A'}, {4, "\\\\.\\E:", 'E'}, {25, "\\\\.\\Z:", 'Z'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    uint8_t adapter = 9, target = 9, lun = 9;
    ASSERT_EQ(transport.AttachDrive(c.index, &adapter, &target, &lun), 1);
    EXPECT_EQ(adapter, 0);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(lun, 0);
    EXPECT_EQ(transport.DriveIndex(), static_cast<int32_t>(c.index));
    ASSERT_NE(transport.DevicePath(), nullptr);
    EXPECT_STREQ(transport.DevicePath(), c.path);
    // Attaching opens nothing; the path lives on the process heap, 7 bytes.
    EXPECT_EQ(machine.handles.size(), 0u);
    ASSERT_EQ(machine.heapAllocations.size(), 1u);
    EXPECT_EQ(machine.heapAllocations.begin()->second, 7u);
    EXPECT_EQ(Send(), c.letter);
  }
}

TEST_F(PassThroughBinding, DriveIndexAboveZChangesNothing) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);
  for (uint32_t index : {26u, 27u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    uint8_t adapter = 9, target = 9, lun = 9;
    EXPECT_EQ(transport.AttachDrive(index, &adapter, &target, &lun), 0);
    EXPECT_EQ(adapter, 9);
    EXPECT_EQ(target, 9);
    EXPECT_EQ(lun, 9);
    EXPECT_EQ(transport.DriveIndex(), 4);
    EXPECT_STREQ(transport.DevicePath(), "\\\\.\\E:");
    EXPECT_EQ(Send(), 'E');
  }
}

TEST_F(PassThroughBinding, PathAllocationFailureReleases) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(5, &a, &t, &l), 1);
  ASSERT_EQ(transport.Open(), 1);
  machine.faults.Fail(emu::Api::HeapAlloc, machine.faults.Calls(emu::Api::HeapAlloc) + 1);
  EXPECT_EQ(transport.AttachDrive(4, &a, &t, &l), 0);
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.DevicePath(), nullptr);
  EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(transport.KeptOpen(), 0);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();

  ASSERT_EQ(transport.AttachDrive(5, &a, &t, &l), 1);
  machine.faults.Fail(emu::Api::HeapAlloc, machine.faults.Calls(emu::Api::HeapAlloc) + 1);
  EXPECT_EQ(transport.AttachPath("\\\\.\\E:", &a, &t, &l), 0);
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.DevicePath(), nullptr);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

TEST_F(PassThroughBinding, AttachPathCopiesThePathAndKeepsTheDriveIndex) {
  uint8_t a = 9, t = 9, l = 9;
  ASSERT_EQ(transport.AttachDrive(0, &a, &t, &l), 1);
  std::string path = "\\\\.\\F:";
  a = t = l = 9;
  ASSERT_EQ(transport.AttachPath(path.c_str(), &a, &t, &l), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(l, 0);
  path[4] = 'Z';  // the transport holds its own copy
  EXPECT_EQ(transport.DriveIndex(), 0);
  EXPECT_EQ(Send(), 'F');
  EXPECT_EQ(machine.heapAllocations.size(), 1u) << "the first path was given back";

  EXPECT_EQ(transport.AttachPath(nullptr, &a, &t, &l), 0);
  EXPECT_EQ(Send(), 'F');
  // A path that names no device attaches, but no command gets through.
  ASSERT_EQ(transport.AttachPath("\\\\.\\PhysicalDrive0", &a, &t, &l), 1);
  EXPECT_EQ(Send(), 0);
}

TEST_F(PassThroughBinding, ReattachGivesUpTheFirstBinding) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);
  ASSERT_EQ(transport.Open(), 1);
  EXPECT_EQ(Send(), 'E');
  ASSERT_EQ(transport.AttachDrive(5, &a, &t, &l), 1);
  EXPECT_EQ(transport.KeptOpen(), 0);
  EXPECT_EQ(machine.handles.size(), 0u);
  EXPECT_EQ(machine.heapAllocations.size(), 1u);
  EXPECT_EQ(Send(), 'F');
}

TEST_F(PassThroughBinding, OneHandleWhileKeptOpenOnePerCommandOtherwise) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);

  // Attached: each command opens and closes its own handle.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Send(), 'E');
    EXPECT_EQ(Opens(), static_cast<uint64_t>(i));
    EXPECT_EQ(machine.handles.size(), 0u);
    EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
  }

  ASSERT_EQ(transport.Open(), 1);
  EXPECT_EQ(Opens(), 3u);
  const HANDLE kept = transport.DeviceHandle();
  EXPECT_NE(kept, INVALID_HANDLE_VALUE);
  EXPECT_EQ(transport.Open(), 1) << "a second Open is a no-op";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(), 'E');
  targets['E']->status = emu::kStatusCheckCondition;  // failing commands keep it open too
  ScsiRequest request = TestUnitReady();
  EXPECT_EQ(transport.Execute(&request, nullptr), 0);
  targets['E']->status = emu::kStatusGood;
  EXPECT_EQ(Opens(), 3u);
  EXPECT_EQ(transport.DeviceHandle(), kept);
  EXPECT_EQ(machine.handles.size(), 1u);

  transport.Close();
  EXPECT_EQ(transport.KeptOpen(), 0);
  EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(machine.handles.size(), 0u);
  transport.Close();  // not kept open: nothing happens

  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Send(), 'E');
    EXPECT_EQ(Opens(), 3u + i);
    EXPECT_EQ(machine.handles.size(), 0u);
  }
}

TEST_F(PassThroughBinding, OpenFailureLeavesTheFlagClear) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);
  targets['E']->faults.absent = true;
  EXPECT_EQ(transport.Open(), 0);
  EXPECT_EQ(transport.KeptOpen(), 0);
  EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
  targets['E']->faults.absent = false;
  EXPECT_EQ(Send(), 'E');
  EXPECT_EQ(machine.handles.size(), 0u) << "still opened per command";
}

TEST_F(PassThroughBinding, ReleaseTwiceFromKeptOpen) {
  uint8_t a, t, l;
  ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);
  ASSERT_EQ(transport.Open(), 1);
  EXPECT_EQ(machine.handles.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    transport.Release();
    EXPECT_EQ(transport.DriveIndex(), -1);
    EXPECT_EQ(transport.DevicePath(), nullptr);
    EXPECT_EQ(transport.DeviceHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(transport.KeptOpen(), 0);
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  const uint64_t opens = Opens();
  EXPECT_EQ(Send(), 0);
  EXPECT_EQ(Opens(), opens) << "a released transport has no path to open";
  // The transport can be bound again after release.
  ASSERT_EQ(transport.AttachDrive(25, &a, &t, &l), 1);
  EXPECT_EQ(Send(), 'Z');
}

}  // namespace
