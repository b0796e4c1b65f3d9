// Binding PassThroughTransport to a drive, one device handle per command,
// and releasing everything.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"
#include "scsi/windows/pass_through_transport.h"
#include "tests/support/scsi_test_target.h"

namespace {

// Takes one PassThroughTransport through attaching, sending, reattaching and releasing, and
// watches what it holds in between. The fixture puts a separate target behind A:, E:, F: and Z:,
// so the letter in the machine's command log tells which binding a command used. The path is held
// from AttachDrive until Release, while a device handle lasts for one Execute; the tests read the
// machine's heap and handle tables to tell the two apart.
const uint8_t kTestUnitReady[6] = {};

class PassThroughBinding : public ::testing::Test {
 protected:
  PassThroughBinding() : scope_(machine) {
    for (char letter : {'A', 'E', 'F', 'Z'}) {
      auto target = std::make_shared<tk930s_test::ScsiTestTarget>();
      targets[letter] = target;
      machine.AddDrive(letter, DRIVE_CDROM, target);
    }
  }
  // The transport member is destroyed only after TearDown, so its path would count as a leftover
  // without this Release.
  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  // Sends one command and answers the drive letter it reached (0: none).
  char Send() {
    const size_t before = machine.log.commands.size();
    const ScsiResult result = transport.Execute(NoDataCommand(kTestUnitReady, 6));
    // Without a new entry, back() would name an earlier command's drive, or be undefined on an
    // empty log.
    if (machine.log.commands.size() == before) return 0;
    EXPECT_TRUE(result.Good());
    return machine.log.commands.back().drive;
  }
  uint64_t Opens() const { return machine.faults.Calls(emu::Api::CreateFileA); }

  emu::Machine machine;
  // Members are constructed in this order and destroyed in reverse, so the machine exists before
  // its scope, and the transport is gone before the scope ends.
  emu::MachineScope scope_;
  std::map<char, std::shared_ptr<tk930s_test::ScsiTestTarget>> targets;
  PassThroughTransport transport;
};

TEST_F(PassThroughBinding, ConstructedStateIsUnattached) {
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.DevicePath(), nullptr);
  EXPECT_EQ(transport.Execute(NoDataCommand(kTestUnitReady, 6)).category,
            ScsiCategory::NotDelivered);
  EXPECT_EQ(Opens(), 0u) << "without a path nothing is opened";
}

TEST_F(PassThroughBinding, AttachDriveNamesTheLetter) {
  struct Case {
    uint32_t index;
    const char* path;
    char letter;
  };
  const Case cases[] = {{0, "\\\\.\\A:", 'A'}, {4, "\\\\.\\E:", 'E'}, {25, "\\\\.\\Z:", 'Z'}};
  // There is no Release between the rounds, so the single heap block counted below also shows that
  // each new path replaces the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_TRUE(transport.AttachDrive(c.index));
    EXPECT_EQ(transport.DriveIndex(), static_cast<int32_t>(c.index));
    ASSERT_NE(transport.DevicePath(), nullptr);
    EXPECT_STREQ(transport.DevicePath(), c.path);
    // Attaching opens nothing; the path lives on the process heap, 7 bytes.
    EXPECT_EQ(machine.handles.size(), 0u);
    ASSERT_EQ(machine.heapAllocations.size(), 1u);
    // Six characters, as in \\.\E:, and the terminator.
    EXPECT_EQ(machine.heapAllocations.begin()->second, 7u);
    EXPECT_EQ(Send(), c.letter);
  }
}

TEST_F(PassThroughBinding, DriveIndexAboveZChangesNothing) {
  ASSERT_TRUE(transport.AttachDrive(4));
  // 26 is the first index past Z:, which is 25. The last two values are negative as int32_t, so a
  // signed check against 25 alone would let them through.
  for (uint32_t index : {26u, 27u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(transport.AttachDrive(index));
    EXPECT_EQ(transport.DriveIndex(), 4);
    EXPECT_STREQ(transport.DevicePath(), "\\\\.\\E:");
    EXPECT_EQ(Send(), 'E');
  }
}

TEST_F(PassThroughBinding, PathAllocationFailureReleases) {
  ASSERT_TRUE(transport.AttachDrive(5));
  // Faults are placed by call number and attaching F: has already used the heap, so the count so
  // far plus 1 is the next allocation.
  machine.faults.Fail(emu::Api::HeapAlloc, machine.faults.Calls(emu::Api::HeapAlloc) + 1);
  EXPECT_FALSE(transport.AttachDrive(4));
  // Unlike an index out of range, a failed allocation costs the old binding too: F: is not
  // restored.
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.DevicePath(), nullptr);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  EXPECT_EQ(Send(), 0);
}

TEST_F(PassThroughBinding, ReattachGivesUpTheFirstBinding) {
  ASSERT_TRUE(transport.AttachDrive(4));
  EXPECT_EQ(Send(), 'E');
  ASSERT_TRUE(transport.AttachDrive(5));
  EXPECT_EQ(machine.handles.size(), 0u);
  EXPECT_EQ(machine.heapAllocations.size(), 1u);
  EXPECT_EQ(Send(), 'F');
}

TEST_F(PassThroughBinding, EveryCommandOpensAndClosesItsOwnHandle) {
  ASSERT_TRUE(transport.AttachDrive(4));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Send(), 'E');
    EXPECT_EQ(Opens(), static_cast<uint64_t>(i));
    EXPECT_EQ(machine.handles.size(), 0u);
  }
  targets['E']->status = emu::kStatusCheckCondition;  // a failing command too
  EXPECT_EQ(transport.Execute(NoDataCommand(kTestUnitReady, 6)).category,
            ScsiCategory::Status);
  EXPECT_EQ(Opens(), 4u);
  EXPECT_EQ(machine.handles.size(), 0u);
  // A device that cannot be opened: not delivered, nothing left open.
  targets['E']->status = emu::kStatusGood;
  targets['E']->faults.absent = true;
  EXPECT_EQ(transport.Execute(NoDataCommand(kTestUnitReady, 6)).category,
            ScsiCategory::NotDelivered);
  EXPECT_EQ(machine.handles.size(), 0u);
  targets['E']->faults.absent = false;
  // The failed open did not cost the transport its path, so it works again without a new
  // AttachDrive.
  EXPECT_EQ(Send(), 'E');
}

TEST_F(PassThroughBinding, ReleaseTwiceThenBindAgain) {
  ASSERT_TRUE(transport.AttachDrive(4));
  // The second round releases a transport that holds nothing, which must change nothing.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    transport.Release();
    EXPECT_EQ(transport.DriveIndex(), -1);
    EXPECT_EQ(transport.DevicePath(), nullptr);
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  const uint64_t opens = Opens();
  EXPECT_EQ(Send(), 0);
  EXPECT_EQ(Opens(), opens) << "a released transport has no path to open";
  ASSERT_TRUE(transport.AttachDrive(25));
  EXPECT_EQ(Send(), 'Z');
}

TEST(PassThroughLifetime, DestroyingTheTransportGivesBackItsPath) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  machine.AddDrive('E', DRIVE_CDROM, std::make_shared<tk930s_test::ScsiTestTarget>());
  {
    // No Release is called here. The inner block ends the transport while the machine is still in
    // scope, so the destructor alone has to free the path.
    PassThroughTransport transport;
    ASSERT_TRUE(transport.AttachDrive(4));
    EXPECT_EQ(machine.heapAllocations.size(), 1u);
  }
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

}  // namespace
