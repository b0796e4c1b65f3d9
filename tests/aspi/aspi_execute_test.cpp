// What AspiTransport::Execute sends through the emulated ASPI manager and
// what it gives back: the LUN rule, the unmasked status, the command's
// result, the transport's own data buffer, the completion wait and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/aspi_manager.h"
#include "win32/windows_api.h"
#include "scsi/windows/aspi_transport.h"
#include "tests/support/aspi_rig.h"
#include "tests/support/scsi_status_table.h"

namespace {

using tk930s_test::AspiRig;
using tk930s_test::ExpectBlockEventAndLibraryOnly;
using tk930s_test::MakeCommand;

// Sends commands through an attached AspiTransport to an emulated ASPI manager and checks both
// sides: what the target received, and what result and data the caller got back. The AspiExecute
// fixture attaches before each test and releases after it, checking for leftovers; tests that need
// another LUN or a fresh manager build their own rig. A drive's status, sense and dataIn decide
// its answer, and the manager's completion mode decides whether Execute returns at once, waits or
// gives up. That mode also governs the INQUIRY of an attach, so tests change it only once
// attached.
const std::vector<uint8_t> kTestUnitReady = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Reads one block at address 0x1000 (bytes 2 to 5), with the count in bytes 7 and 8. The tests
// pair it with buffers of many sizes, since the test target answers from dataIn and not from the
// count in the command.
const std::vector<uint8_t> kRead10 = {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};
const std::vector<uint8_t> kWrite10 = {0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};

// A transport attached to E: on adapter 1, target 3, LUN 0.
class AspiExecute : public ::testing::Test {
 protected:
  // The drive must exist before SetUp attaches to it. The attaching itself is left to SetUp, where
  // an ASSERT can end the test early.
  AspiExecute() { drive = rig.AddDrive('E', 1, 3, 0); }

  void SetUp() override {
    ASSERT_TRUE(transport.AttachDrive(4));
    ASSERT_EQ(transport.Address().adapter, 1);
    ASSERT_EQ(transport.Address().target, 3);
    ASSERT_EQ(transport.Address().lun, 0);
    // Taken after the attach, so that the search's INQUIRY does not count among a test's own
    // commands.
    logStart = rig.machine.log.commands.size();
  }

  // Runs even for tests that have already called Release, so a second Release must do nothing. A
  // test that leaves a block with the manager has to free it before this check.
  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }

  static ScsiCommand Command(const std::vector<uint8_t>& cdb,
                             DataDirection direction = DataDirection::In,
                             uint8_t* data = nullptr, uint32_t length = 0) {
    return MakeCommand(cdb, direction, data, length);
  }

  // Declared before the transport, so it is destroyed after it and the emulated machine outlives
  // the transport that uses it.
  AspiRig rig;
  std::shared_ptr<tk930s_test::AspiTestTarget> drive;
  AspiTransport transport;
  size_t logStart = 0;
};

// For a command with a LUN field the LUN goes into the top three bits of byte 1 and the low bits
// are kept: LUN 2 is 2 << 5 = 0x40, and with byte 1 at 0x01 the target gets 0x41.
TEST(AspiLunRule, LunGoesIntoTheBlocksCdbOnly) {
  struct Case {
    uint8_t lun;
    uint8_t byte1;
    uint8_t sent;
  };
  const Case cases[] = {
      {0, 0x00, 0x00}, {0, 0x01, 0x01}, {2, 0x00, 0x40}, {2, 0x01, 0x41}, {7, 0x00, 0xE0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LUN " << int(c.lun) << ", byte 1 " << int(c.byte1));
    AspiRig rig;
    auto drive = rig.AddDrive('E', 1, 3, c.lun);
    // The attach below must succeed all the same, so this status must not stop the search's
    // INQUIRY; the TEST UNIT READY after it does come back with it.
    drive->status = emu::kStatusCheckCondition;
    drive->sense = emu::MakeSense(0x05, 0x24, 0x00);
    AspiTransport transport;
    ASSERT_TRUE(transport.AttachDrive(4));
    EXPECT_EQ(transport.Address().lun, c.lun);
    // The search's own INQUIRY follows the rule as well.
    ASSERT_EQ(rig.machine.log.commands.size(), 1u);
    EXPECT_EQ(rig.machine.log.commands[0].cdb[1], static_cast<uint8_t>(c.lun << 5));

    std::vector<uint8_t> cdb = kTestUnitReady;
    cdb[1] = c.byte1;
    const ScsiCommand command = MakeCommand(cdb, DataDirection::In, nullptr, 0);
    EXPECT_EQ(transport.Execute(command).category, ScsiCategory::Status);

    ASSERT_EQ(rig.machine.log.commands.size(), 2u);
    const emu::CommandLogEntry& sent = rig.machine.log.commands[1];
    EXPECT_EQ(sent.lun, c.lun);
    std::vector<uint8_t> expected = cdb;
    expected[1] = c.sent;
    EXPECT_EQ(sent.cdb, expected);
    // The LUN is put into the request block's copy, so the caller can send the same command again,
    // or to another LUN, unchanged.
    EXPECT_EQ(command.cdb[1], c.byte1);
    transport.Release();
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }
}

// The LUN goes into byte 1 only of command blocks that have a LUN field
// there (the groups SCSI-2 defines); a vendor-specific command, such as the
// bridge's 0xEE whose byte 1 selects its form, and a reserved group go out
// as given. The request block's LUN field carries the LUN in every case.
TEST(AspiLunRule, VendorCommandsGoOutAsGiven) {
  struct Case {
    const char* what;
    uint8_t opcode;
    uint8_t lun;
    uint8_t byte1;
    uint8_t sent;
  };
  // The group is the top three bits of the opcode: 0x5F >> 5 = 2 and 0xBF >> 5 = 5 are the last
  // opcodes that take the LUN, while 0x60 (group 3), 0x80 (group 4) and 0xC0 (group 6) start
  // ranges that do not. For 0xEE at LUN 1, merging would turn 0x80 into 0xA0 and so change the
  // form of the command.
  const Case cases[] = {
      {"INQUIRY", 0x12, 1, 0x00, 0x20},
      {"READ(10)", 0x28, 1, 0x00, 0x20},
      {"last of group 2", 0x5F, 1, 0x00, 0x20},
      {"READ(12)", 0xA8, 3, 0x00, 0x60},
      {"last of group 5", 0xBF, 1, 0x00, 0x20},
      {"reserved group 3", 0x60, 1, 0x00, 0x00},
      {"reserved group 4", 0x80, 1, 0x01, 0x01},
      {"vendor register form", 0xEE, 1, 0x01, 0x01},
      {"vendor memory form", 0xEE, 1, 0x80, 0x80},
      {"vendor memory form, LUN 7", 0xEE, 7, 0x80, 0x80},
      {"first vendor-specific", 0xC0, 2, 0x00, 0x00},
      {"last vendor-specific", 0xFF, 2, 0x05, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", LUN " << int(c.lun));
    AspiRig rig;
    auto drive = rig.AddDrive('E', 1, 3, c.lun);
    AspiTransport transport;
    ASSERT_TRUE(transport.AttachDrive(4));
    // Opcodes below 0x20 are group 0 with 6-byte commands. The others get 16 bytes here, the
    // longest the transport takes, whatever their usual length.
    std::vector<uint8_t> cdb(c.opcode < 0x20 ? 6 : 16, 0x00);
    cdb[0] = c.opcode;
    cdb[1] = c.byte1;
    std::vector<uint8_t> data(4, 0);
    EXPECT_TRUE(transport.Execute(MakeCommand(cdb, DataDirection::In, data.data(), 4)).Good());
    // The first logged command is the attach's INQUIRY, the second the one under test.
    ASSERT_EQ(rig.machine.log.commands.size(), 2u);
    const emu::CommandLogEntry& sent = rig.machine.log.commands[1];
    EXPECT_EQ(sent.lun, c.lun);
    std::vector<uint8_t> expected = cdb;
    expected[1] = c.sent;
    EXPECT_EQ(sent.cdb, expected);
    transport.Release();
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }
}

// Masking the status would confuse these values: 0x28 & 0x1E is 0x08, which is BUSY, and 0x40 &
// 0x1E is 0, which would pass for GOOD. The cases share one transport and so one request block,
// and the first leaves sense data in it; the later ones must still report zeros.
TEST_F(AspiExecute, TargetStatusReachesTheResultUnmasked) {
  struct Case {
    uint8_t status;
    std::vector<uint8_t> sense;
  };
  const Case cases[] = {
      {0x02, emu::MakeSense(0x05, 0x24, 0x00)},  // CHECK CONDITION
      {0x08, {}},                                // BUSY
      {0x28, {}},                                // TASK SET FULL
      {0x40, {}},                                // TASK ABORTED
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status));
    drive->status = c.status;
    drive->sense = c.sense;
    const ScsiResult result = transport.Execute(Command(kTestUnitReady));
    EXPECT_EQ(result.category, ScsiCategory::Status);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.senseLength, 18);
    std::vector<uint8_t> sense(c.sense);
    // A target that gave no sense is expected to yield 18 zero bytes. The padding also makes bytes
    // 2, 12 and 13 exist for the checks below.
    sense.resize(18, 0);
    EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), sense);
    // The sense key is the low half of byte 2, and the additional code and its qualifier are bytes
    // 12 and 13: the first case gives 5, 0x24 and 0.
    EXPECT_EQ(result.SenseKey(), sense[2] & 0x0F);
    EXPECT_EQ(result.Asc(), sense[12]);
    EXPECT_EQ(result.Ascq(), sense[13]);
  }
}

// Every status byte reaches the result as the target gave it, and only GOOD
// succeeds; the manager passes the sense on with every other status.
class AspiStatus : public AspiExecute,
                   public ::testing::WithParamInterface<tk930s_test::StatusCase> {};

TEST_P(AspiStatus, OnlyGoodSucceedsAndTheStatusIsKept) {
  const tk930s_test::StatusCase& c = GetParam();
  drive->status = c.status;
  // The target holds sense data for GOOD as well; it is compared below only for the other
  // statuses.
  drive->sense = emu::MakeSense(0x0B, 0x47, 0x00);
  drive->dataIn = {0x10, 0x20, 0x30, 0x40};
  std::vector<uint8_t> data(4, 0);
  const ScsiResult result = transport.Execute(Command(kRead10, DataDirection::In, data.data(), 4));
  EXPECT_EQ(result.category, c.category);
  EXPECT_EQ(result.Good(), c.status == 0x00);
  EXPECT_EQ(result.status, c.status);
  if (c.category != ScsiCategory::Good) {
    EXPECT_EQ(result.senseLength, 18);
    EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), drive->sense);
  }
  // The data is copied back to the caller even when the status is not GOOD, so a failed read can
  // still change the caller's buffer.
  EXPECT_EQ(data, drive->dataIn) << "the data phase as the target ended it";
}

// Makes one test for each row of the shared status table, so a status added there is tested here
// and in the suite below.
INSTANTIATE_TEST_SUITE_P(Statuses, AspiStatus, ::testing::ValuesIn(tk930s_test::kStatusCases),
                         [](const auto& info) { return tk930s_test::StatusCaseName(info.param); });

// A manager that reports SS_COMP for every command its target answered,
// whatever the status, leaving that in SRB_TargStat: the transport still
// counts GOOD alone as done, and keeps every other status and its sense.
class AspiStatusUnderCompletion : public AspiExecute,
                                  public ::testing::WithParamInterface<tk930s_test::StatusCase> {};

TEST_P(AspiStatusUnderCompletion, OnlyAGoodTargetStatusSucceeds) {
  const tk930s_test::StatusCase& c = GetParam();
  // Switched on after SetUp has attached, so it affects only the command sent here.
  rig.machine.aspi.completesEveryAnsweredCommand = true;
  drive->status = c.status;
  drive->sense = emu::MakeSense(0x0B, 0x47, 0x00);
  drive->dataIn = {0x10, 0x20, 0x30, 0x40};
  std::vector<uint8_t> data(4, 0);
  const ScsiResult result = transport.Execute(Command(kRead10, DataDirection::In, data.data(), 4));
  // The block still holds the last command's fields after Execute. With SS_COMP here for CHECK
  // CONDITION too, the failure can be told only from the target's status, and a transport trusting
  // SRB_Status alone would report success.
  EXPECT_EQ(transport.RequestBlock()->SRB_Status, SS_COMP);
  EXPECT_EQ(result.category, c.category);
  EXPECT_EQ(result.Good(), c.status == 0x00);
  EXPECT_EQ(result.status, c.status);
  if (c.category != ScsiCategory::Good) {
    EXPECT_EQ(result.senseLength, 18);
    EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), drive->sense);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, AspiStatusUnderCompletion,
                         ::testing::ValuesIn(tk930s_test::kStatusCases),
                         [](const auto& info) { return tk930s_test::StatusCaseName(info.param); });

// The status of an undelivered command is 0, the same byte as GOOD, and the sense is all zeros.
// Callers therefore have to go by the category or Good(), not by the status byte.
TEST_F(AspiExecute, AnAdapterThatCannotReachTheTargetIsNotDelivered) {
  drive->faults.failDelivery = true;
  const ScsiResult result = transport.Execute(Command(kTestUnitReady));
  EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.senseLength, 0);
  EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), std::vector<uint8_t>(18, 0));
}

TEST_F(AspiExecute, AGoodCommandDeliversItsData) {
  drive->dataIn = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  std::vector<uint8_t> data(8, 0);
  const ScsiResult result = transport.Execute(Command(kRead10, DataDirection::In, data.data(), 8));
  EXPECT_TRUE(result.Good());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(data, drive->dataIn);
}

// A read and a write go through the same block one after the other, so flags or data left from the
// first would show in the second. The flags are the direction, 0x08 for in or 0x10 for out, plus
// 0x40 for event notification: 0x48 and 0x50.
TEST_F(AspiExecute, CommandsReachTheTargetThroughTheOneBlock) {
  struct Case {
    DataDirection direction;
    std::vector<uint8_t> cdb;
    emu::DataDir dir;
    uint8_t flags;  // direction and event notification
  };
  const Case cases[] = {
      {DataDirection::In, kRead10, emu::DataDir::In, 0x48},
      {DataDirection::Out, kWrite10, emu::DataDir::Out, 0x50},
  };
  const SRB_ExecSCSICmd* block = transport.RequestBlock();
  ASSERT_NE(block, nullptr);
  // Counted after the attach, which allocates the block; the equal count at the end shows that
  // Execute allocates nothing with VirtualAlloc for each command.
  const uint64_t allocations = rig.machine.faults.Calls(emu::Api::VirtualAlloc);
  drive->dataIn = std::vector<uint8_t>(512, 0x3C);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags));
    std::vector<uint8_t> data(512);
    // A running pattern instead of a constant fill, so bytes that are shifted or missing in a
    // write are noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The read overwrites data, so the bytes handed over are kept apart for the comparison.
    const std::vector<uint8_t> sentData = data;
    const size_t position = rig.machine.log.commands.size();
    ASSERT_TRUE(transport.Execute(Command(c.cdb, c.direction, data.data(), 512)).Good());

    const auto sent = rig.CommandsSince(position);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].transport, "aspi");
    EXPECT_EQ(sent[0].adapter, 1);
    EXPECT_EQ(sent[0].target, 3);
    EXPECT_EQ(sent[0].lun, 0);
    EXPECT_EQ(sent[0].cdb, c.cdb);
    EXPECT_EQ(sent[0].dir, c.dir);
    EXPECT_EQ(sent[0].dataLength, 512u);
    if (c.dir == emu::DataDir::Out) {
      EXPECT_EQ(sent[0].dataOut, sentData);
    } else {
      EXPECT_EQ(data, drive->dataIn);
    }
    // The manager worked on the transport's own buffer, never the caller's,
    // through the same block, with the direction's flags and the transport's
    // event.
    EXPECT_EQ(transport.RequestBlock(), block);
    // Copies: the packed block's address fields may be unaligned.
    const BYTE* bufPointer = block->SRB_BufPointer;
    const void* postProc = block->SRB_PostProc;
    EXPECT_EQ(bufPointer, transport.DataArea());
    // With the caller's pointer in the block, a command completing after a timeout would write
    // into memory the caller may have freed.
    EXPECT_NE(bufPointer, data.data());
    EXPECT_EQ(block->SRB_Flags, c.flags);
    EXPECT_EQ(postProc, transport.CompletionEvent());
    EXPECT_EQ(block->SRB_SenseLen, 18);
  }
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::VirtualAlloc), allocations);
}

// The wait depends on the command being pending, not on its outcome: CHECK CONDITION completed at
// once needs no wait, and a pending GOOD needs exactly one.
TEST_F(AspiExecute, WaitsOnlyForACommandThatIsStillPending) {
  struct Case {
    emu::AspiCompletion completion;
    uint8_t status;
    uint64_t waits;
    ScsiCategory category;
  };
  const Case cases[] = {
      {emu::AspiCompletion::Immediate, emu::kStatusGood, 0, ScsiCategory::Good},
      {emu::AspiCompletion::Immediate, emu::kStatusCheckCondition, 0, ScsiCategory::Status},
      {emu::AspiCompletion::Pending, emu::kStatusGood, 1, ScsiCategory::Good},
      {emu::AspiCompletion::Pending, emu::kStatusCheckCondition, 1, ScsiCategory::Status},
  };
  drive->dataIn = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pending " << (c.completion == emu::AspiCompletion::Pending)
                                    << ", status " << int(c.status));
    rig.machine.aspi.completion = c.completion;
    drive->status = c.status;
    std::vector<uint8_t> data(4, 0);
    // Waits and clock are compared as differences, since the cases run on one machine and the
    // counts carry on from case to case.
    const uint64_t waits = rig.Waits();
    const uint64_t clock = rig.machine.clockMs;
    const ScsiResult result = transport.Execute(Command(kRead10, DataDirection::In, data.data(), 4));
    EXPECT_EQ(result.category, c.category);
    EXPECT_EQ(rig.Waits() - waits, c.waits);
    // Even the pending command completes within its wait without using up emulated time, so no
    // part of the timeout was spent.
    EXPECT_EQ(rig.machine.clockMs, clock);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(data, drive->dataIn);
    EXPECT_TRUE(rig.machine.pendingWork.empty());
  }
}

TEST_F(AspiExecute, AnEarlierSignalDoesNotEndTheNextWait) {
  // A command completed at once leaves the event signalled; the next one
  // must still wait for its own completion.
  ASSERT_TRUE(transport.Execute(Command(kTestUnitReady)).Good());
  rig.machine.aspi.completion = emu::AspiCompletion::Pending;
  drive->dataIn = {9, 8, 7, 6};
  std::vector<uint8_t> data(4, 0);
  EXPECT_TRUE(transport.Execute(Command(kRead10, DataDirection::In, data.data(), 4)).Good());
  // If the old signal had ended the wait, Execute would have returned before the target's bytes
  // arrived and data would still be zeros.
  EXPECT_EQ(data, drive->dataIn);
  EXPECT_FALSE(transport.BlockHeldByManager());
}

// Follows a command that never completes through its stages: the wait gives up, later commands are
// refused, Release lets go without freeing, and the late completion still finds its memory.
TEST_F(AspiExecute, WaitIsBoundedAndTheHeldBlockIsNeverReused) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  std::vector<uint8_t> data(4, 0);
  const uint64_t clock = rig.machine.clockMs;
  const ScsiResult result = transport.Execute(Command(kRead10, DataDirection::In, data.data(), 4));
  EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
  // The limit is 300000 ms of the emulated clock, five minutes, so the test itself does not take
  // that long.
  EXPECT_EQ(rig.machine.clockMs - clock, 300000u);
  // The command has been sent but not carried out; it enters the log when the manager finishes it,
  // as the count of 1 further down shows.
  EXPECT_TRUE(rig.CommandsSince(logStart).empty());
  EXPECT_TRUE(transport.BlockHeldByManager());
  EXPECT_EQ(result.status, 0);

  // Later commands fail at once without reaching the manager.
  const uint64_t sent = rig.machine.aspi.commandsSent;
  const uint64_t waits = rig.Waits();
  // The manager may still write into the block, so filling it with a new command would corrupt the
  // pending one. The refusal costs no second wait, hence the unchanged wait count and clock.
  EXPECT_EQ(transport.Execute(Command(kTestUnitReady)).category, ScsiCategory::NotDelivered);
  EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
  EXPECT_EQ(rig.Waits(), waits);
  EXPECT_EQ(rig.machine.clockMs - clock, 300000u);

  // Release leaves the block, its event and the library to the manager.
  transport.Release();
  EXPECT_EQ(transport.RequestBlock(), nullptr);
  EXPECT_EQ(transport.CompletionEvent(), nullptr);
  EXPECT_EQ(transport.Library(), nullptr);
  ExpectBlockEventAndLibraryOnly(rig.machine);

  // The manager coming back late finds its block and event still there,
  // and completes into the transport's buffer, not the caller's.
  drive->dataIn = {5, 6, 7, 8};
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
  EXPECT_EQ(rig.machine.aspi.signalsToClosedEvents, 0u);
  EXPECT_EQ(rig.CommandsSince(logStart).size(), 1u);
  // The target's 5, 6, 7, 8 went into the transport's buffer; the caller was told the command
  // failed and its bytes stay zero.
  EXPECT_EQ(data, std::vector<uint8_t>(4, 0));
  // Must come before TearDown, whose check would otherwise find the block, event and library that
  // Release left to the manager.
  rig.FreeLeftovers();
}

// A completion that comes after the wait gave up works on the transport's
// buffer only: the caller may change or free its own at once (the sanitizer
// build reports a write into freed memory).
TEST_F(AspiExecute, ALateCompletionNeverTouchesTheCallersMemory) {
  struct Case {
    const char* name;
    DataDirection direction;
    std::vector<uint8_t> cdb;
    bool callerFreesAtOnce;
  };
  const Case cases[] = {
      {.name = "read, buffer kept", .direction = DataDirection::In,
       .cdb = kRead10, .callerFreesAtOnce = false},
      {.name = "read, buffer freed", .direction = DataDirection::In,
       .cdb = kRead10, .callerFreesAtOnce = true},
      {.name = "write, buffer overwritten", .direction = DataDirection::Out,
       .cdb = kWrite10, .callerFreesAtOnce = false},
      {.name = "write, buffer freed", .direction = DataDirection::Out,
       .cdb = kWrite10, .callerFreesAtOnce = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This rig, the drive and the transport hide the fixture's members of the same names. Each
    // case needs a new transport, because one whose block is held refuses further commands.
    AspiRig rig;
    auto drive = rig.AddDrive('E', 1, 3, 0);
    AspiTransport transport;
    ASSERT_TRUE(transport.AttachDrive(4));
    // Set only after the attach, whose INQUIRY would otherwise time out as well.
    rig.machine.aspi.completion = emu::AspiCompletion::Never;
    drive->dataIn = std::vector<uint8_t>(64, 0xC3);

    const std::vector<uint8_t> sent(64, 0x5A);
    // A plain array, so that the test decides the moment at which the caller's memory is freed.
    auto* caller = new uint8_t[64];
    std::memcpy(caller, sent.data(), sent.size());
    EXPECT_EQ(transport.Execute(MakeCommand(c.cdb, c.direction, caller, 64)).category,
              ScsiCategory::NotDelivered);
    EXPECT_TRUE(transport.BlockHeldByManager());
    EXPECT_EQ(std::vector<uint8_t>(caller, caller + 64), sent);

    if (c.callerFreesAtOnce) {
      delete[] caller;
      caller = nullptr;
    } else {
      // 0x11 differs from the 0x5A sent and the 0xC3 the target returns, so the checks below can
      // tell whose bytes ended up where.
      std::memset(caller, 0x11, 64);
    }
    // Releasing before the manager finishes makes the late completion depend on what Release left
    // alive.
    transport.Release();
    const size_t position = rig.machine.log.commands.size();
    emu::FinishHeldAspiCommands(rig.machine);
    const auto late = rig.CommandsSince(position);
    ASSERT_EQ(late.size(), 1u);
    if (c.direction == DataDirection::Out) {
      // The target receives the bytes as they were when Execute was called, 0x5A, although the
      // caller's array has since been overwritten or freed. This needs the copy made before
      // sending.
      EXPECT_EQ(late[0].dataOut, sent);
    }
    if (caller != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(caller, caller + 64), std::vector<uint8_t>(64, 0x11));
      delete[] caller;
    }
    EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
    rig.FreeLeftovers();
  }
}

// Here the manager finishes before Release, the reverse of the tests above. Release must then
// notice that the block is no longer held and free it with the event and the library; no
// FreeLeftovers is needed.
TEST_F(AspiExecute, ABlockGivenBackLateIsFreedByRelease) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  EXPECT_EQ(transport.Execute(Command(kTestUnitReady)).category, ScsiCategory::NotDelivered);
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
  // TearDown releases and finds nothing left.
}

TEST_F(AspiExecute, OversizedRequestsAreRefusedWithoutSending) {
  struct Case {
    uint8_t cdbLength;
    uint8_t senseLength;
  };
  // The limits are 16 command bytes and 18 sense bytes. The first two cases exceed one limit by
  // one while the other length is within its own, so each check is tested alone; the last exceeds
  // both.
  const Case cases[] = {{17, 18}, {6, 19}, {255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.cdbLength) << "/" << int(c.senseLength));
    ScsiCommand command = Command(kTestUnitReady);
    // Only the stated length changes, the command still being made from six bytes, so the length
    // has to be refused before anything is copied by it.
    command.cdbLength = c.cdbLength;
    command.senseLength = c.senseLength;
    const uint64_t sent = rig.machine.aspi.commandsSent;
    EXPECT_EQ(transport.Execute(command).category, ScsiCategory::NotDelivered);
    EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
  }
}

TEST_F(AspiExecute, ATransferLargerThanTheTransportsBufferIsRefusedUnsent) {
  // One byte more than the transport's buffer holds. The fill of 0x77 shows that a refused read
  // leaves the caller's memory as it was.
  std::vector<uint8_t> data(kAspiDataCapacity + 1, 0x77);
  const uint64_t sent = rig.machine.aspi.commandsSent;
  EXPECT_EQ(
      transport.Execute(Command(kRead10, DataDirection::In, data.data(), kAspiDataCapacity + 1))
          .category,
      ScsiCategory::NotDelivered);
  EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
  EXPECT_EQ(data, std::vector<uint8_t>(kAspiDataCapacity + 1, 0x77));

  // The largest one that fits goes through whole.
  drive->dataIn = std::vector<uint8_t>(kAspiDataCapacity, 0x3C);
  EXPECT_TRUE(
      transport.Execute(Command(kRead10, DataDirection::In, data.data(), kAspiDataCapacity)).Good());
  // The same buffer is used with a length one smaller, so its last byte lies just past the
  // transfer and must keep its 0x77.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end() - 1), drive->dataIn);
  EXPECT_EQ(data.back(), 0x77);
}

// Release and Execute must work on a transport that holds nothing, including a second Release.
// Neither may load the library on its own, even though a manager and a drive are present; that is
// left to AttachDrive.
TEST(AspiConstructed, EveryOperationIsHarmless) {
  AspiRig rig;
  rig.AddDrive('E', 0, 0, 0);
  AspiTransport transport;
  transport.Release();
  transport.Release();
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.CompletionEvent(), nullptr);
  EXPECT_EQ(transport.Library(), nullptr);
  EXPECT_EQ(transport.RequestBlock(), nullptr);

  // Never attached: a command fails without reaching the manager.
  EXPECT_EQ(transport.Execute(MakeCommand(kTestUnitReady, DataDirection::In, nullptr, 0)).category,
            ScsiCategory::NotDelivered);
  EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::LoadLibraryExA), 0u);
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

}  // namespace
