// The plain optical drive model seen through the pass-through transport:
// INQUIRY from its identity, refused commands, and the faults any target can
// be given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"
#include "scsi/windows/pass_through_transport.h"

namespace {

// Sends INQUIRY through a PassThroughTransport to an emulated drive and compares the bytes, status
// and sense that come back. The fixture adds the drive to a Machine and SetUp attaches the
// transport to it. Tests build requests with Inquiry, which puts the allocation length in CDB
// bytes 3 and 4, high byte first, then alter the command or the shared drive's faults before
// Execute. TearDown releases the transport before it looks for leftovers.
ScsiCommand Inquiry(uint8_t* data, uint32_t dataLength, uint8_t allocHigh, uint8_t allocLow) {
  const uint8_t cdb[6] = {0x12, 0, 0, allocHigh, allocLow, 0};
  return DataInCommand(cdb, 6, data, dataLength);
}

class OpticalTarget : public ::testing::Test {
 protected:
  OpticalTarget() : scope_(machine) {
    drive = std::make_shared<emu::PlainOpticalDrive>();
    drive->vendor = "TAVIK";
    drive->product = "TK930S";
    drive->revision = "0100";
    // The letter has to agree with the number SetUp attaches: counting from A as 0, D is 3.
    machine.AddDrive('D', DRIVE_CDROM, drive);
  }
  void SetUp() override { ASSERT_TRUE(transport.AttachDrive(3)); }
  void TearDown() override {
    // The transport is a member and still alive here, so it must let go before the leftovers are
    // counted.
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }

  emu::Machine machine;
  emu::MachineScope scope_;
  std::shared_ptr<emu::PlainOpticalDrive> drive;
  PassThroughTransport transport;
};

TEST_F(OpticalTarget, InquiryReturnsPaddedIdentityUpToAllocationLength) {
  struct Case {
    uint8_t allocHigh;
    uint8_t allocLow;
    uint32_t dataLength;
    size_t written;
  };
  // The bytes written are the smallest of allocation length, data length and the 96-byte reply.
  // Allocation bytes 1, 0 mean 256 and give all 96, where the low byte alone would read as 0;
  // allocation 96 with a 40-byte buffer stops at 40.
  const Case cases[] = {
      {0, 36, 36, 36}, {0, 5, 36, 5}, {0, 56, 56, 56}, {0, 255, 96, 96}, {1, 0, 200, 96},
      {0, 96, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "allocation " << (c.allocHigh * 256 + c.allocLow)
                                    << " data " << c.dataLength);
    std::vector<uint8_t> data(c.dataLength, 0xEE);
    ASSERT_TRUE(transport.Execute(Inquiry(data.data(), c.dataLength, c.allocHigh, c.allocLow)).Good());
    std::vector<uint8_t> expected(96, 0);
    expected[0] = 0x05;
    expected[1] = 0x80;
    expected[2] = 0x05;
    expected[3] = 0x02;
    // The additional length counts the bytes after this one: 96 - 5 = 91.
    expected[4] = 91;
    // Space-padded fields of fixed width: 8 for the vendor, 16 for the product and 4 for the
    // revision, 28 bytes at offsets 8 to 35.
    const std::string identity = "TAVIK   TK930S          0100";
    std::memcpy(expected.data() + 8, identity.data(), identity.size());
    // With allocation 5 and 36 data bytes this keeps five reply bytes, and the next line adds 31
    // of 0xEE.
    expected.resize(c.written);
    expected.resize(c.dataLength, 0xEE);  // beyond the transfer the buffer keeps its bytes
    EXPECT_EQ(data, expected);
  }
}

TEST_F(OpticalTarget, RefusedCommandsCarryIllegalRequestSense) {
  struct Case {
    const char* name;
    uint8_t cdb0;
    uint8_t cdb1;
    uint8_t cdb2;
    uint8_t asc;
  };
  const Case cases[] = {
      {"vital product data", 0x12, 0x01, 0x80, emu::kAscInvalidFieldInCdb},
      {"page without EVPD", 0x12, 0x00, 0x80, emu::kAscInvalidFieldInCdb},
      {"vendor command", 0xEE, 0x00, 0x00, emu::kAscInvalidCommandOpcode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(36, 0);
    ScsiCommand request = Inquiry(data.data(), 36, 0, 36);
    request.cdb[0] = c.cdb0;
    request.cdb[1] = c.cdb1;
    request.cdb[2] = c.cdb2;
    const ScsiResult result = transport.Execute(request);
    EXPECT_EQ(result.category, ScsiCategory::Status);
    EXPECT_EQ(result.status, emu::kStatusCheckCondition);
    EXPECT_EQ(result.SenseKey(), emu::kSenseIllegalRequest);
    EXPECT_EQ(result.Asc(), c.asc);
    EXPECT_EQ(result.Ascq(), 0);
    EXPECT_EQ(result.sense[0], 0x70);
  }
}

TEST_F(OpticalTarget, FaultsChangeHowCommandsEnd) {
  std::vector<uint8_t> data(36, 0);

  drive->faults.endWithStatus = true;
  drive->faults.status = emu::kStatusCheckCondition;
  drive->faults.sense = emu::MakeSense(0x02, 0x3A, 0x00);  // no medium
  ScsiResult result = transport.Execute(Inquiry(data.data(), 36, 0, 36));
  EXPECT_EQ(result.status, 0x02);
  EXPECT_EQ(result.SenseKey(), 0x02);
  EXPECT_EQ(result.Asc(), 0x3A);

  // Sense data is gathered only after CHECK CONDITION.
  drive->faults.status = emu::kStatusBusy;
  result = transport.Execute(Inquiry(data.data(), 36, 0, 36));
  EXPECT_EQ(result.category, ScsiCategory::Status);
  EXPECT_EQ(result.status, emu::kStatusBusy);
  EXPECT_EQ(result.SenseKey(), 0);
  // The fault still holds the no-medium sense set above, so zeros here show that it was not passed
  // on.
  EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), std::vector<uint8_t>(18, 0));

  drive->faults = emu::TargetFaults{};
  // The limit is set relative to the commands already seen, so one more succeeds and the one after
  // it is not delivered.
  drive->faults.goneAfterCommands = drive->commandsSeen + 1;
  EXPECT_TRUE(transport.Execute(Inquiry(data.data(), 36, 0, 36)).Good());
  result = transport.Execute(Inquiry(data.data(), 36, 0, 36));
  EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
  EXPECT_FALSE(machine.log.commands.back().reply.delivered);

  drive->faults = emu::TargetFaults{};
  drive->faults.absent = true;
  const size_t logged = machine.log.commands.size();
  result = transport.Execute(Inquiry(data.data(), 36, 0, 36));
  EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
  EXPECT_EQ(machine.log.commands.size(), logged) << "an absent device is never reached";
}

}  // namespace
