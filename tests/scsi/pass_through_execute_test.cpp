// What PassThroughTransport::Execute hands to the driver, and what it gives
// back to the caller: the request buffer's layout, the buffered and direct
// paths, the direction, status, sense and the command's result.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"
#include "scsi/windows/pass_through_transport.h"
#include "tests/support/scsi_status_table.h"
#include "tests/support/scsi_test_target.h"

namespace {

// The host's header is a multiple of 4 bytes like the 32-bit one, so the
// padding after the sense area is the same on both.
static_assert(sizeof(SCSI_PASS_THROUGH) % 4 == 0, "header keeps the data area aligned");

// The CDB is the first 10 bytes. The 0xCC tail lies past the length MakeCommand passes, so any of
// it in the driver's header would show that too much was copied.
constexpr uint8_t kCdb10[16] = {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00,
                                0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

// Byte i is seed + 7 * i, cut to 8 bits: Pattern(3, 0x11) gives 0x11, 0x18, 0x1F. Because 7 is
// odd, the values repeat only after 256 bytes, so data shifted by fewer bytes than that does not
// compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A command as the device channel makes it; data out is read from data.
ScsiCommand MakeCommand(DataDirection direction, uint32_t length, uint8_t* data,
                        uint8_t senseLength = 18) {
  ScsiCommand command = direction == DataDirection::Out
                            ? DataOutCommand(kCdb10, 10, data, length)
                            : DataInCommand(kCdb10, 10, data, length);
  // Direction None goes through the data-in builder above and gets its real direction here.
  command.direction = direction;
  command.senseLength = senseLength;
  return command;
}

// Copies n raw bytes into a vector, so that EXPECT_EQ compares contents rather than addresses and
// prints them on a mismatch. At least n bytes must be readable at p.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Holds one transport attached to E:, which is index 4. A test sets the target's status, sense and
// dataIn, calls Execute, and then compares three views of the command: the request in
// target->seen, the machine's log, and the result and buffer the caller has left.
class PassThroughExecute : public ::testing::Test {
 protected:
  PassThroughExecute() : scope_(machine) {
    target = std::make_shared<tk930s_test::ScsiTestTarget>();
    machine.AddDrive('E', DRIVE_CDROM, target);
  }
  // ASSERT_TRUE cannot be used in a constructor, so attaching waits until here; if it fails, gtest
  // does not run the test body.
  void SetUp() override { ASSERT_TRUE(transport.AttachDrive(4)); }
  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  // Checks the two resources that last for one command. The path's heap block is not among them,
  // because it stays until Release.
  void ExpectNothingHeld() {
    EXPECT_EQ(machine.handles.size(), 0u) << "per-command handle left open";
    EXPECT_EQ(machine.virtualAllocations.size(), 0u) << "pass-through buffer not freed";
  }

  emu::Machine machine;
  emu::MachineScope scope_;
  std::shared_ptr<tk930s_test::ScsiTestTarget> target;
  PassThroughTransport transport;
};

TEST_F(PassThroughExecute, DataLengthChoosesBufferedOrDirect) {
  struct Case {
    uint32_t length;
    bool direct;
  };
  // 16384 is the last length copied through the request buffer and 16385 the first that goes
  // direct, so the pair pins the limit from both sides.
  const Case cases[] = {{0, false}, {4096, false}, {16384, false}, {16385, true}, {65536, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> data = Pattern(c.length, 0x11);
    const std::vector<uint8_t> sent = data;
    EXPECT_TRUE(transport.Execute(MakeCommand(DataDirection::Out, c.length, data.data())).Good());
    ExpectNothingHeld();

    ASSERT_FALSE(machine.log.commands.empty());
    const emu::CommandLogEntry& logged = machine.log.commands.back();
    EXPECT_EQ(logged.transport, c.direct ? "pass-through-direct" : "pass-through");
    EXPECT_EQ(logged.drive, 'E');
    EXPECT_EQ(logged.dataLength, c.length);
    EXPECT_EQ(logged.dataOut, c.length != 0 ? sent : std::vector<uint8_t>());
    EXPECT_EQ(data, sent) << "data out must come back unchanged";

    const tk930s_test::SeenCommand& seen = target->seen.back();
    if (c.direct) {
      EXPECT_EQ(seen.controlCode, IOCTL_SCSI_PASS_THROUGH_DIRECT);
      // The direct request is the header and the 18 sense bytes. The data is not part of it, so
      // the size is the same for 16385 and for 65536 bytes.
      EXPECT_EQ(seen.inSize, sizeof(SCSI_PASS_THROUGH_DIRECT) + 18);
      EXPECT_EQ(seen.outSize, seen.inSize);
      const auto header = seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>();
      EXPECT_EQ(header.DataBuffer, static_cast<void*>(data.data()));
      EXPECT_EQ(seen.data, data.data()) << "the driver works on the caller's own buffer";
      // The data lies outside the request, so there is no offset to record, and the target keeps
      // -1.
      EXPECT_EQ(seen.dataOffset, -1);
    } else {
      EXPECT_EQ(seen.controlCode, IOCTL_SCSI_PASS_THROUGH);
      // The 18 sense bytes are padded to 20 to keep the data on a multiple of four. For 4096 bytes
      // of data the request is the header plus 4116 bytes.
      EXPECT_EQ(seen.inSize, sizeof(SCSI_PASS_THROUGH) + 20 + c.length);
      EXPECT_EQ(seen.outSize, seen.inSize);
      // An empty vector may give a null pointer, so with length 0 comparing addresses would prove
      // nothing.
      if (c.length != 0) {
        EXPECT_NE(seen.data, data.data());
      }
    }
  }
}

TEST_F(PassThroughExecute, DataAreaFollowsSenseAreaAtNextMultipleOfFour) {
  struct Case {
    uint8_t senseLength;
    size_t win32Offset;  // where the data area starts in the 32-bit process
  };
  // The 32-bit header takes 44 bytes, and the sense length is rounded up to a multiple of four: 18
  // becomes 20 and gives 64, 5 becomes 8 and gives 52, while 16 and 0 stay and give 60 and 44.
  const Case cases[] = {{18, 64}, {16, 60}, {0, 44}, {1, 48}, {4, 48}, {5, 52}};
  const uint32_t length = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.senseLength));
    // Taking 44 from the table's offset leaves the rounded sense area, 64 - 44 = 20 for the first
    // row. Adding this host's header size makes the check hold where pointers, and so the header,
    // are larger.
    const size_t offset = sizeof(SCSI_PASS_THROUGH) + (c.win32Offset - 44);
    EXPECT_EQ(PassThroughDataOffset(c.senseLength), offset);

    std::vector<uint8_t> data(length, 0xA5);  // what the caller's buffer held before
    // The device answers 100 of the 512 bytes, so the other 412 show what the copy back does to
    // the part that was not transferred.
    target->dataIn = Pattern(100, 0x30);
    EXPECT_TRUE(
        transport.Execute(MakeCommand(DataDirection::In, length, data.data(), c.senseLength)).Good());
    ExpectNothingHeld();

    const tk930s_test::SeenCommand& seen = target->seen.back();
    EXPECT_EQ(seen.inSize, offset + length);
    // Input and output are the same size because the driver writes the sense and the data back
    // into the buffer that carried the request.
    EXPECT_EQ(seen.outSize, offset + length);
    const auto header = seen.HeaderAs<SCSI_PASS_THROUGH>();
    EXPECT_EQ(header.SenseInfoOffset, sizeof(SCSI_PASS_THROUGH));
    EXPECT_EQ(header.SenseInfoLength, c.senseLength);
    EXPECT_EQ(header.DataBufferOffset, offset);
    EXPECT_EQ(seen.dataOffset, static_cast<int64_t>(offset));
    // The caller's buffer is copied in for data in too, so a short transfer
    // leaves the rest of it as it was.
    EXPECT_EQ(seen.dataSeen, std::vector<uint8_t>(length, 0xA5));
    // Bytes 0 to 99 are the device's, and bytes 100 to 511 keep the caller's 0xA5.
    std::vector<uint8_t> expected(length, 0xA5);
    std::memcpy(expected.data(), target->dataIn.data(), target->dataIn.size());
    EXPECT_EQ(data, expected);
  }
}

TEST_F(PassThroughExecute, HeaderCarriesCommandTimeoutAndNoAddress) {
  // One length for each path: 32 is buffered and 20000 goes direct.
  for (uint32_t length : {32u, 20000u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> data(length, 0);
    EXPECT_TRUE(transport.Execute(MakeCommand(DataDirection::In, length, data.data())).Good());

    const tk930s_test::SeenCommand& seen = target->seen.back();
    const std::vector<uint8_t> cdb(kCdb10, kCdb10 + 10);
    EXPECT_EQ(seen.cdb, cdb);
    EXPECT_EQ(machine.log.commands.back().timeoutSeconds, 300u);
    // The two header structs are separate types that share these field names, so a generic lambda
    // serves both. Length must be the size of the struct in use, without the sense or data that
    // follow it.
    auto check = [&](const auto& header) {
      EXPECT_EQ(header.Length, sizeof(header));
      EXPECT_EQ(header.ScsiStatus, 0);
      EXPECT_EQ(header.PathId, 0);
      EXPECT_EQ(header.TargetId, 0);
      EXPECT_EQ(header.Lun, 0);
      EXPECT_EQ(header.CdbLength, 10);
      EXPECT_EQ(header.DataTransferLength, length);
      EXPECT_EQ(header.TimeOutValue, 300u);
      // The six bytes behind the CDB arrive as 0, not as the 0xCC that follow it in kCdb10.
      EXPECT_EQ(Bytes(header.Cdb, 16),
                std::vector<uint8_t>({0x28, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}));
    };
    if (length > 16384) {
      check(seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>());
    } else {
      check(seen.HeaderAs<SCSI_PASS_THROUGH>());
    }
    // The sense area goes to the driver zeroed.
    const size_t senseAt = length > 16384 ? sizeof(SCSI_PASS_THROUGH_DIRECT)
                                          : sizeof(SCSI_PASS_THROUGH);
    // In both layouts the sense area starts right behind the header, so the header's size is its
    // offset.
    EXPECT_EQ(std::vector<uint8_t>(seen.request.begin() + senseAt,
                                   seen.request.begin() + senseAt + 18),
              std::vector<uint8_t>(18, 0));
  }
}

TEST_F(PassThroughExecute, DirectionGivesDataIn) {
  struct Case {
    DataDirection direction;
    // This field is not a plain flag: besides in and out it has a third value for an unspecified
    // direction.
    UCHAR dataIn;
    emu::DataDir dir;
  };
  const Case cases[] = {
      {DataDirection::In, SCSI_IOCTL_DATA_IN, emu::DataDir::In},
      {DataDirection::Out, SCSI_IOCTL_DATA_OUT, emu::DataDir::Out},
      {DataDirection::None, SCSI_IOCTL_DATA_UNSPECIFIED, emu::DataDir::None},
  };
  // The buffered and the direct path fill different structs, so the direction is checked on both
  // sides of the 16384 limit.
  for (uint32_t length : {16u, 16385u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "direction " << static_cast<int>(c.direction)
                                      << " length " << length);
      std::vector<uint8_t> data(length, 0);
      EXPECT_TRUE(transport.Execute(MakeCommand(c.direction, length, data.data())).Good());
      const tk930s_test::SeenCommand& seen = target->seen.back();
      // The recorded request has to be read as the struct of the path that was taken; the other
      // type would look for DataIn in the wrong layout.
      const UCHAR dataIn = length > 16384 ? seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>().DataIn
                                          : seen.HeaderAs<SCSI_PASS_THROUGH>().DataIn;
      EXPECT_EQ(dataIn, c.dataIn);
      EXPECT_EQ(machine.log.commands.back().dir, c.dir);
    }
  }
}

// The buffered path copies the data area back for data in and for no stated
// direction, so data of unspecified direction reaches the caller too; data
// out is only read.
TEST_F(PassThroughExecute, BufferedDataComesBackUnlessItWentOut) {
  struct Case {
    DataDirection direction;
    bool deviceWrites;
  };
  const Case cases[] = {{DataDirection::In, true}, {DataDirection::None, true},
                        {DataDirection::Out, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.direction));
    // This pattern and the device's, with seeds 0x01 and 0x90, differ at every position, so a
    // missing copy or one in the wrong direction shows in each byte.
    std::vector<uint8_t> data = Pattern(64, 0x01);
    const std::vector<uint8_t> before = data;
    // Set for data out as well, so that case shows these bytes staying away from the caller's
    // buffer.
    target->dataIn = Pattern(64, 0x90);
    EXPECT_TRUE(transport.Execute(MakeCommand(c.direction, 64, data.data())).Good());
    EXPECT_EQ(target->seen.back().dataSeen, before) << "copied in for every direction";
    EXPECT_EQ(data, c.deviceWrites ? target->dataIn : before);
    ExpectNothingHeld();
  }
}

TEST_F(PassThroughExecute, DirectDataInLandsInCallersBuffer) {
  // Above the 16384 limit the driver gets the caller's pointer, so the bytes arrive with no copy
  // back by Execute.
  const uint32_t length = 20000;
  std::vector<uint8_t> data(length, 0xA5);
  target->dataIn = Pattern(length, 0x40);
  EXPECT_TRUE(transport.Execute(MakeCommand(DataDirection::In, length, data.data())).Good());
  EXPECT_EQ(data, target->dataIn);
  ExpectNothingHeld();
}

// Every status byte reaches the result as the device gave it, and only GOOD
// succeeds, through the buffered and the direct path alike. The driver
// gathers sense after CHECK CONDITION only.
class PassThroughStatus : public PassThroughExecute,
                          public ::testing::WithParamInterface<tk930s_test::StatusCase> {};

TEST_P(PassThroughStatus, OnlyGoodSucceedsAndTheStatusIsKept) {
  const tk930s_test::StatusCase& c = GetParam();
  target->status = c.status;
  // Sense is ready on the target for every status, so bytes reaching the caller after anything but
  // CHECK CONDITION would show up against noSense.
  target->sense = emu::MakeSense(0x0B, 0x47, 0x00);
  const std::vector<uint8_t> noSense(18, 0);
  for (uint32_t length : {36u, 16385u}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    target->dataIn = Pattern(length, 0x21);
    std::vector<uint8_t> data(length, 0);
    const ScsiResult result = transport.Execute(MakeCommand(DataDirection::In, length, data.data()));
    EXPECT_EQ(result.category, c.category);
    EXPECT_EQ(result.Good(), c.status == 0x00);
    EXPECT_EQ(result.status, c.status);
    if (c.category != ScsiCategory::Good) {
      // The length is 18 even where all the bytes are zero. It tells how much sense was asked for,
      // not that the device gave any, so a caller has to look at the status first.
      EXPECT_EQ(result.senseLength, 18);
      EXPECT_EQ(Bytes(result.sense, 18), c.status == 0x02 ? target->sense : noSense);
    }
    EXPECT_EQ(data, target->dataIn) << "the data phase as the device ended it";
    ExpectNothingHeld();
  }
}

// Makes one test for each entry of kStatusCases. The lambda supplies the end of the test's name,
// which gtest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, PassThroughStatus, ::testing::ValuesIn(tk930s_test::kStatusCases),
                         [](const auto& info) { return tk930s_test::StatusCaseName(info.param); });

TEST_F(PassThroughExecute, CheckConditionCarriesTheSenseAskedFor) {
  target->status = emu::kStatusCheckCondition;
  target->sense = emu::MakeSense(0x05, 0x24, 0x01);
  target->sense[2] |= 0xE0;  // filemark, end of medium and ILI share the key's byte
  for (uint32_t length : {36u, 16385u}) {
    // 16 bytes still reach the ASC and ASCQ at bytes 12 and 13, so the three readers below must
    // give the same values for both lengths.
    for (uint8_t senseLength : {18, 16}) {
      SCOPED_TRACE(testing::Message() << "sense " << static_cast<int>(senseLength) << " length "
                                      << length);
      std::vector<uint8_t> data(length, 0);
      const ScsiResult result =
          transport.Execute(MakeCommand(DataDirection::In, length, data.data(), senseLength));
      EXPECT_EQ(result.category, ScsiCategory::Status);
      EXPECT_EQ(result.status, 0x02);
      EXPECT_EQ(result.senseLength, senseLength);
      EXPECT_EQ(Bytes(result.sense, senseLength),
                std::vector<uint8_t>(target->sense.begin(), target->sense.begin() + senseLength));
      // With 16 bytes asked for, the last two of the result's 18 must be 0 and not left over from
      // somewhere else. With 18 both sides are empty.
      EXPECT_EQ(Bytes(result.sense + senseLength, 18 - senseLength),
                std::vector<uint8_t>(18 - senseLength, 0));
      // Byte 2 is 0xE5 here, and only its low four bits are the key.
      EXPECT_EQ(result.SenseKey(), 0x05);
      EXPECT_EQ(result.Asc(), 0x24);
      EXPECT_EQ(result.Ascq(), 0x01);
      ExpectNothingHeld();
    }
  }
}

TEST_F(PassThroughExecute, AFailingCommandStillDeliversItsData) {
  target->status = emu::kStatusCheckCondition;
  target->sense = emu::MakeSense(0x03, 0x11, 0x00);
  // The device gives 4 of the 36 bytes and then reports an error. They still reach the caller, so
  // filled data is no sign of success; the category is.
  target->dataIn = {1, 2, 3, 4};
  std::vector<uint8_t> data(36, 0);
  EXPECT_EQ(transport.Execute(MakeCommand(DataDirection::In, 36, data.data())).category,
            ScsiCategory::Status);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4),
            std::vector<uint8_t>({1, 2, 3, 4}));
  ExpectNothingHeld();
}

// Every way a command can fail to reach the device ends the same way for the
// caller: NotDelivered with no status or sense and the system's error code
// of the call that failed, with nothing left open or allocated.
TEST_F(PassThroughExecute, UndeliveredCommands) {
  // The causes follow a command's way: Absent and OpenFails stop it at the open, NoBuffer at the
  // request's memory, IoctlFails at the control call, and DeviceFails once the drive has it.
  // NotAttached ends before the first system call.
  enum class Cause { Absent, OpenFails, NoBuffer, IoctlFails, DeviceFails, NotAttached };
  struct Case {
    const char* name;
    Cause cause;
    // Only a failed delivery leaves an entry, because the command had already reached the drive. A
    // log entry therefore does not mean that the command succeeded.
    size_t commandsLogged;
    uint32_t osError;  // GetLastError of the failed call; 0 when none was made
  };
  const Case cases[] = {
      {"device absent", Cause::Absent, 0, ERROR_FILE_NOT_FOUND},
      {"CreateFileA fails", Cause::OpenFails, 0, ERROR_ACCESS_DENIED},
      {"VirtualAlloc fails", Cause::NoBuffer, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"DeviceIoControl fails", Cause::IoctlFails, 0, ERROR_GEN_FAILURE},
      {"delivery fails", Cause::DeviceFails, 1, ERROR_IO_DEVICE},
      {"never attached", Cause::NotAttached, 0, 0},
  };
  for (uint32_t length : {36u, 16385u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", length " << length);
      // Call counts and drive faults last as long as their machine, so each case gets a new one,
      // and call number 1 below is the first of that case. Its scope takes over from the fixture's
      // machine until the round ends.
      emu::Machine m;
      emu::MachineScope scope(m);
      auto drive = std::make_shared<tk930s_test::ScsiTestTarget>();
      drive->status = emu::kStatusCheckCondition;  // what a delivered command would answer
      drive->sense = emu::MakeSense(0x03, 0x11, 0x00);
      m.AddDrive('E', DRIVE_CDROM, drive);
      PassThroughTransport io;
      if (c.cause != Cause::NotAttached) {
        ASSERT_TRUE(io.AttachDrive(4));
      }
      switch (c.cause) {
        case Cause::Absent: drive->faults.absent = true; break;
        case Cause::OpenFails: m.faults.Fail(emu::Api::CreateFileA, 1); break;
        // The direct path needs this memory too, for its header and sense area, so the case fails
        // at both lengths.
        case Cause::NoBuffer: m.faults.Fail(emu::Api::VirtualAlloc, 1); break;
        case Cause::IoctlFails: m.faults.Fail(emu::Api::DeviceIoControl, 1); break;
        case Cause::DeviceFails: drive->faults.failDelivery = true; break;
        case Cause::NotAttached: break;
      }

      std::vector<uint8_t> data(length, 0);
      const ScsiResult result =
          io.Execute(MakeCommand(DataDirection::In, length, data.data(), 16));
      EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
      EXPECT_EQ(result.status, 0);
      // The command asked for 16 sense bytes and the drive had some ready, yet the length is 0,
      // since nothing in this result came from the device.
      EXPECT_EQ(result.senseLength, 0);
      EXPECT_EQ(Bytes(result.sense, 18), std::vector<uint8_t>(18, 0));
      // Execute has to save the code before it closes the handle and frees the buffer, because
      // later system calls may replace the thread's last error.
      EXPECT_EQ(result.osError, c.osError);
      EXPECT_EQ(m.log.commands.size(), c.commandsLogged);
      EXPECT_EQ(m.handles.size(), 0u);
      EXPECT_EQ(m.virtualAllocations.size(), 0u);
      if (c.cause == Cause::NotAttached) {
        EXPECT_EQ(m.faults.Calls(emu::Api::CreateFileA), 0u);
      }
      // Injected faults hit one call only: the next command gets through.
      const bool oneCall = c.cause == Cause::OpenFails || c.cause == Cause::NoBuffer ||
                           c.cause == Cause::IoctlFails;
      // The other three causes persist, so their second command is not delivered either. After a
      // one-call fault the drive's CHECK CONDITION comes through, which is why success here is
      // Status and not Good.
      EXPECT_EQ(io.Execute(MakeCommand(DataDirection::In, length, data.data(), 16)).category,
                oneCall ? ScsiCategory::Status : ScsiCategory::NotDelivered);
      // The path is still held at this point and would count as a leftover.
      io.Release();
      EXPECT_TRUE(m.NothingOutstanding()) << m.DescribeLeftovers();
    }
  }
}

// CDB and sense lengths that do not fit the fields are refused before
// anything is opened.
TEST_F(PassThroughExecute, OversizedLengthsAreRefusedUnsent) {
  struct Case {
    uint8_t cdbLength;
    uint8_t senseLength;
  };
  // 17 and 19 are one over the limits of 16 CDB bytes and 18 sense bytes, 255 is the largest value
  // the fields can hold, and the last row breaks both limits.
  const Case cases[] = {{17, 18}, {255, 18}, {6, 19}, {6, 255}, {200, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cdb " << static_cast<int>(c.cdbLength) << " sense "
                                    << static_cast<int>(c.senseLength));
    std::vector<uint8_t> data(36, 0x77);
    ScsiCommand command = MakeCommand(DataDirection::In, 36, data.data(), c.senseLength);
    // Only the length is changed once the command is built, so the refusal has to come from
    // Execute and not from the builder.
    command.cdbLength = c.cdbLength;
    const uint64_t opens = machine.faults.Calls(emu::Api::CreateFileA);
    EXPECT_EQ(transport.Execute(command).category, ScsiCategory::NotDelivered);
    EXPECT_EQ(machine.faults.Calls(emu::Api::CreateFileA), opens);
    // No case in this test may send anything, so the log stays empty through all the rounds.
    EXPECT_TRUE(machine.log.commands.empty());
    EXPECT_EQ(data, std::vector<uint8_t>(36, 0x77));
  }
}

}  // namespace
