// The device channel over the emulated NT pass-through: open and close, the
// closed state after every failing step, commands on a closed channel, the
// standard INQUIRY and the lock around each command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "emulator/standard_machines.h"
#include "platform/channel_lock.h"
#include "win32/windows_api.h"
#include "tests/support/bridge_channel.h"
#include "tests/support/fault_plans.h"

namespace {

using tk930s_test::ChannelFieldsNotClosed;
using tk930s_test::ChannelLock;
using tk930s_test::OpenOnDrive;

// Zero-based drive index: 0 is A:, so 4 is E:. By the same count 5 is F:, 25 is Z:, and 26 is the
// first index without a letter.
constexpr uint32_t kDriveE = 4;

// Each test starts with one emulated product on E: and a channel that has not been opened. Tests
// drive the channel, then compare its effects with what the machine recorded: commands, API call
// counts, live allocations and kernel objects.
class ChannelOnNt : public testing::Test {
 protected:
  ChannelOnNt() : scope_(machine_) {}
  void SetUp() override { bridge_ = emu::AddProduct(machine_, 'E'); }
  // Closes the channel while the machine and its scope still exist. Tests that have already closed
  // it are unaffected, since a second Close does nothing.
  void TearDown() override { channel_.Close(); }

  // The declaration order matters: scope_ is constructed from machine_, and members are destroyed
  // in reverse, so the channel goes first and the machine last.
  emu::Machine machine_;
  emu::MachineScope scope_;
  std::shared_ptr<emu::Tk930sBridge> bridge_;
  DeviceChannel channel_;
};

TEST_F(ChannelOnNt, OpensWithItsStateAndReadsInquiryDataAtOpen) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  const DeviceChannel& c = channel_;
  EXPECT_TRUE(c.IsOpen());
  ASSERT_NE(c.RequestBlock(), nullptr);
  const emu::KernelObject* lock = ChannelLock(channel_);
  ASSERT_NE(lock, nullptr);
  // The open has already sent an inquiry under the lock, so a zero count here means that hold was
  // given back.
  EXPECT_EQ(lock->ownerCount, 0u);
  // The request block and the inquiry buffer are committed virtual memory.
  EXPECT_EQ(machine_.virtualAllocations.count(reinterpret_cast<uintptr_t>(c.RequestBlock())), 1u);
  EXPECT_EQ(machine_.virtualAllocations.at(reinterpret_cast<uintptr_t>(c.RequestBlock())),
            sizeof(ScsiCommand));
  ASSERT_NE(c.OpenInquiryData(), nullptr);
  EXPECT_EQ(machine_.virtualAllocations.at(reinterpret_cast<uintptr_t>(c.OpenInquiryData())), 36u);

  ASSERT_EQ(machine_.log.commands.size(), 1u);
  const emu::CommandLogEntry& inquiry = machine_.log.commands[0];
  EXPECT_EQ(inquiry.drive, 'E');
  // Byte 4 of the CDB is the allocation length: 0x24 is 36, the size of the buffer allocated at
  // open.
  EXPECT_EQ(inquiry.cdb, (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
  EXPECT_EQ(inquiry.dir, emu::DataDir::In);
  EXPECT_EQ(inquiry.dataLength, 36u);
  const std::vector<uint8_t> expected = bridge_->InquiryData();
  EXPECT_EQ(std::vector<uint8_t>(c.OpenInquiryData(), c.OpenInquiryData() + 36),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 36));
  // One take and one return, both for the inquiry; nothing else in the open uses the lock.
  EXPECT_EQ(lock->timesTaken, 1u);
  EXPECT_EQ(lock->timesGivenBack, 1u);

  channel_.Close();
  // An empty string means that no field differs from the closed state.
  EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
  EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
}

TEST_F(ChannelOnNt, WithoutATransportTheOpenAsksNothingAndStaysClosed) {
  EXPECT_FALSE(channel_.Open(nullptr));
  EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
  // Zero calls show that a null transport is refused before memory or a lock is requested, so
  // there is nothing to undo.
  EXPECT_EQ(machine_.faults.Calls(emu::Api::VirtualAlloc), 0u);
  EXPECT_EQ(machine_.faults.Calls(emu::Api::CreateMutexA), 0u);
  EXPECT_TRUE(machine_.log.commands.empty());
  // No transport binds beyond Z:, and the channel stays closed.
  EXPECT_FALSE(OpenOnDrive(channel_, 26));
  // The largest index guards against wraparound: added to 'A' in 32 bits it would give 64, the
  // character just below 'A', and slip past a check that looks only for letters above Z.
  EXPECT_FALSE(OpenOnDrive(channel_, 0xFFFFFFFFu));
  EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
  EXPECT_TRUE(machine_.log.commands.empty());

  emu::AddProduct(machine_, 'Z');
  // 25 is the highest index that binds, which pins the limit from both sides together with the
  // refused 26. It also shows that the earlier refusals leave the channel usable.
  ASSERT_TRUE(OpenOnDrive(channel_, 25));
  ASSERT_EQ(machine_.log.commands.size(), 1u);
  EXPECT_EQ(machine_.log.commands[0].drive, 'Z');
  EXPECT_EQ(ChannelLock(channel_)->ownerCount, 0u);
}

TEST_F(ChannelOnNt, OpeningAnOpenChannelClosesTheOldOneFirst) {
  emu::AddProduct(machine_, 'F');
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  const emu::Outstanding one = machine_.Leftovers();
  // Kept by value so that the old mutex can be looked up after the reopen, when the channel holds
  // a different one.
  const HANDLE firstLock = channel_.Lock();
  ASSERT_TRUE(OpenOnDrive(channel_, 5));
  EXPECT_EQ(machine_.FindObject(reinterpret_cast<uintptr_t>(firstLock)), nullptr);
  const emu::Outstanding two = machine_.Leftovers();
  // Equal totals before and after mean that the second open replaced the first one's resources
  // instead of adding to them.
  EXPECT_EQ(two.handles, one.handles);
  EXPECT_EQ(two.virtualAllocations, one.virtualAllocations);
  EXPECT_EQ(two.heapAllocations, one.heapAllocations);
  ASSERT_EQ(machine_.log.commands.size(), 2u);
  EXPECT_EQ(machine_.log.commands[1].drive, 'F');
  channel_.Close();
  EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
}

TEST_F(ChannelOnNt, CloseTwiceAndCloseOfAClosedChannelDoNothing) {
  channel_.Close();
  EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  channel_.Close();
  // Counted after the first Close, so any wait or release by the second one would show as a
  // difference.
  const uint64_t waits = machine_.faults.Calls(emu::Api::WaitForSingleObject);
  const uint64_t releases = machine_.faults.Calls(emu::Api::ReleaseMutex);
  channel_.Close();
  EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
  EXPECT_EQ(machine_.faults.Calls(emu::Api::WaitForSingleObject), waits);
  EXPECT_EQ(machine_.faults.Calls(emu::Api::ReleaseMutex), releases);
  EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
}

// Each failing step of the open ends with the channel closed again and
// everything created so far given back.
TEST_F(ChannelOnNt, EveryFailingOpenStepLeavesTheChannelClosed) {
  // One way to make the open fail: the nth call of api, counted from the start of that attempt,
  // returns failure.
  struct Step {
    const char* what;
    emu::Api api;
    uint64_t nth;  // which call of api fails
  };
  const Step steps[] = {
      {.what = "device path of AttachDrive", .api = emu::Api::HeapAlloc, .nth = 1},
      {.what = "request block", .api = emu::Api::VirtualAlloc, .nth = 1},
      {.what = "lock", .api = emu::Api::CreateMutexA, .nth = 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    machine_.faults.Clear();
    // The fault plan takes an absolute call number, so the calls made so far are added. With 3
    // earlier calls and nth 1, the fourth call fails. Reading the counter after Clear keeps the
    // sum right whether or not Clear resets it.
    machine_.faults.Fail(step.api, machine_.faults.Calls(step.api) + step.nth);
    const size_t commandsBefore = machine_.log.commands.size();
    EXPECT_FALSE(OpenOnDrive(channel_, kDriveE));
    EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
    EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
    // No new command, even when the lock is the failing step: the inquiry is sent only once the
    // request block and the lock exist.
    EXPECT_EQ(machine_.log.commands.size(), commandsBefore);
    // A later command finds the channel closed.
    uint8_t value = 0x5A;
    EXPECT_FALSE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
    // The sentinel survives, so a failed read leaves the caller's byte as it was.
    EXPECT_EQ(value, 0x5A);
  }
}

// The inquiry at open is a courtesy: without its buffer, or without an
// answer, the channel opens all the same and carries commands.
TEST_F(ChannelOnNt, OpenSucceedsWithoutTheInquiryAtOpen) {
  // arrange sets up the fault just before the open; the other fields say what the open should
  // leave behind.
  struct Case {
    const char* what;
    std::function<void(emu::Machine&, emu::Tk930sBridge&)> arrange;
    size_t commandsAtOpen;    // what reached the drive during the open
    bool keepsInquiryBuffer;  // OpenInquiryData() after the open
  };
  const Case cases[] = {
      {.what = "no memory for the inquiry buffer",
       .arrange =
           [](emu::Machine& m, emu::Tk930sBridge&) {
             // The open's first VirtualAlloc is the request block, the next the buffer.
             m.faults.Fail(emu::Api::VirtualAlloc, m.faults.Calls(emu::Api::VirtualAlloc) + 2);
           },
       .commandsAtOpen = 0,
       .keepsInquiryBuffer = false},
      {.what = "inquiry not delivered",
       .arrange =
           [](emu::Machine&, emu::Tk930sBridge& bridge) {
             bridge.faultPlan = {
                 tk930s_test::Fault(emu::BridgeOp::Inquiry, 1, emu::FaultAction::NotDelivered)};
           },
       .commandsAtOpen = 1,
       .keepsInquiryBuffer = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.faults.Clear();
    machine_.log.commands.clear();
    // Plan and counters are both reset, so that occurrence 1 in a case's fault plan means the
    // inquiry of that case's own open.
    bridge_->faultPlan.clear();
    bridge_->counts.clear();
    c.arrange(machine_, *bridge_);
    ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
    // The undelivered inquiry still counts as 1, because the machine logs the command although the
    // fault keeps it from being answered.
    EXPECT_EQ(machine_.log.commands.size(), c.commandsAtOpen);
    // The buffer stays allocated when the inquiry gets no answer, so a non-null OpenInquiryData()
    // does not prove that the product filled it.
    EXPECT_EQ(channel_.OpenInquiryData() != nullptr, c.keepsInquiryBuffer);
    EXPECT_EQ(ChannelLock(channel_)->ownerCount, 0u);
    uint8_t value = 0;
    EXPECT_TRUE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
    EXPECT_EQ(value, bridge_->Register(0x00F7));
    channel_.Close();
    EXPECT_EQ(ChannelFieldsNotClosed(channel_), "");
    EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
  }
}

// Every command on a closed channel: NotDelivered at once, no lock, no
// traffic, the caller's buffers untouched.
TEST_F(ChannelOnNt, CommandsOnAClosedChannelAreNotDeliveredAndTouchNothing) {
  // Sized for the largest transfer in the table, ReadFlashImage, and filled with a pattern so that
  // a write anywhere in it is noticed.
  std::vector<uint8_t> buffer(kFlashSize, 0xA5);
  uint8_t* b = buffer.data();
  const uint8_t cdb[16] = {0x00};
  const ScsiCommand testUnitReady = NoDataCommand(cdb, 6);
  struct Command {
    const char* what;
    std::function<bool()> delivered;
  };
  // Only NotDelivered counts as undelivered; a command that reached the drive and ended in an
  // error status would count as delivered. ReadFlashImage returns a set of flags instead of a
  // ScsiResult, so its entry uses any().
  const auto delivered = [](const ScsiResult& result) {
    return result.category != ScsiCategory::NotDelivered;
  };
  const Command commands[] = {
      {"ScsiInquiry", [&] { return delivered(ScsiInquiry(channel_, b, 56)); }},
      {"Execute", [&] { return delivered(channel_.Execute(testUnitReady)); }},
      {"WriteBridgeRegister", [&] { return delivered(WriteBridgeRegister(channel_, 0x03CF, 0)); }},
      {"ReadBridgeRegister",
       [&] { return delivered(ReadBridgeRegister(channel_, kRegisterUpdateFlag, b)); }},
      {"ReadCisBlock", [&] { return delivered(ReadCisBlock(channel_, b)); }},
      {"WriteCisBlock", [&] { return delivered(WriteCisBlock(channel_, b)); }},
      {"WriteFlashChunk", [&] { return delivered(WriteFlashChunk(channel_, {0, 4096}, b)); }},
      {"ReadFlashChunk", [&] { return delivered(ReadFlashChunk(channel_, {0x7000, 4096}, b)); }},
      {"ReadFlashImage", [&] { return ReadFlashImage(channel_, b).any(); }},
  };
  // The first round uses a channel that was never opened, the second one whose open failed at the
  // lock. Both must behave alike.
  for (int round = 0; round < 2; ++round) {
    for (const Command& command : commands) {
      SCOPED_TRACE(command.what);
      EXPECT_FALSE(command.delivered());
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xA5; }));
    }
    EXPECT_TRUE(machine_.log.commands.empty());
    // These counters run from the start of the test. In the second round they therefore also show
    // that the failed open neither waited on a lock nor opened a device.
    EXPECT_EQ(machine_.faults.Calls(emu::Api::WaitForSingleObject), 0u);
    EXPECT_EQ(machine_.faults.Calls(emu::Api::ReleaseMutex), 0u);
    EXPECT_EQ(machine_.faults.Calls(emu::Api::CreateFileA), 0u);
    // Second round: after an open that failed, as the driver would go on.
    if (round == 0) {
      // The absolute number 1 is enough here: no mutex has been created in this test, so the open
      // below makes the first call.
      machine_.faults.Fail(emu::Api::CreateMutexA, 1);
      EXPECT_FALSE(OpenOnDrive(channel_, kDriveE));
    }
  }
}

TEST_F(ChannelOnNt, InquiryOf56BytesSendsTheStandardBlock) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  std::vector<uint8_t> data(56, 0);
  const ScsiResult result = ScsiInquiry(channel_, data.data(), 56);
  ASSERT_TRUE(result.Good());
  // Entry 0 is the 36-byte inquiry sent by the open; entry 1 is the one under test.
  ASSERT_EQ(machine_.log.commands.size(), 2u);
  const emu::CommandLogEntry& entry = machine_.log.commands[1];
  EXPECT_EQ(entry.cdb, (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x38, 0x00}));
  EXPECT_EQ(entry.dir, emu::DataDir::In);
  EXPECT_EQ(entry.dataLength, 56u);
  // The request block keeps the last command after it returns, so its fields can be read here.
  // dataIn is the caller's own pointer: the data goes straight into that buffer.
  const ScsiCommand& request = *channel_.RequestBlock();
  EXPECT_EQ(request.direction, DataDirection::In);
  EXPECT_EQ(request.cdbLength, 6);
  EXPECT_EQ(request.senseLength, 18);
  EXPECT_EQ(request.timeoutSeconds, 300u);
  EXPECT_EQ(request.dataLength, 56u);
  EXPECT_EQ(request.dataIn, data.data());
  const std::vector<uint8_t> expected = bridge_->InquiryData();
  EXPECT_EQ(data, std::vector<uint8_t>(expected.begin(), expected.begin() + 56));
  EXPECT_EQ(result.status, 0);
}

TEST_F(ChannelOnNt, EachCommandGoesThroughTheRequestBlockWithItsOwnResult) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  auto script = tk930s_test::OpenWithScriptedTransport(channel_);
  // Fills the block with 0xFF so that any byte Execute fails to overwrite breaks the memcmp below.
  // The const_cast is needed because the accessor only gives read access.
  std::memset(const_cast<ScsiCommand*>(channel_.RequestBlock()), 0xFF, sizeof(ScsiCommand));
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t cdb[16] = {0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  const ScsiCommand command = DataOutCommand(cdb, 10, data, 8);
  ScsiResult result = channel_.Execute(command);
  ASSERT_EQ(script->commands.size(), 1u);
  const tk930s_test::RecordedCommand& sent = script->commands[0];
  EXPECT_EQ(std::memcmp(&sent.command, &command, sizeof command), 0);
  EXPECT_EQ(std::memcmp(channel_.RequestBlock(), &command, sizeof command), 0);
  EXPECT_EQ(sent.data, std::vector<uint8_t>(data, data + 8));
  // Recorded inside the transport's call: the lock is held exactly once while the command is on
  // its way.
  EXPECT_EQ(sent.lockOwnerCount, 1u);
  EXPECT_TRUE(result.Good());

  // The transport's answer is the caller's result, whatever its category.
  script->answer = [](const ScsiCommand&) {
    // Fixed-format sense data: byte 2 is the sense key (5, illegal request), byte 7 the additional
    // length (8 + 10 = 18 bytes in all), and bytes 12 and 13 the ASC and ASCQ checked below.
    const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
    return DeliveredResult(0x02, sense, 18);
  };
  uint8_t inquiry[36];
  result = ScsiInquiry(channel_, inquiry, 36);
  EXPECT_EQ(result.category, ScsiCategory::Status);
  EXPECT_EQ(result.Asc(), 0x24);
  EXPECT_EQ(result.Ascq(), 0x01);
  script->answer = [](const ScsiCommand&) { return NotDeliveredResult(); };
  EXPECT_EQ(ScsiInquiry(channel_, inquiry, 36).category, ScsiCategory::NotDelivered);
  ASSERT_EQ(script->commands.size(), 3u);
  EXPECT_EQ(script->commands[1].command.cdb[1], 0x00) << "the LUN bits are the transport's";
  EXPECT_EQ(script->commands[1].command.dataIn, inquiry);

  // A block longer than the request holds is not handed on.
  ScsiCommand oversized = command;
  // The CDB field holds 16 bytes, so 17 is the first length that must be refused. The command
  // count stays at 3, which shows that the transport never saw it.
  oversized.cdbLength = 17;
  EXPECT_EQ(channel_.Execute(oversized).category, ScsiCategory::NotDelivered);
  EXPECT_EQ(script->commands.size(), 3u);
  channel_.Close();
  // The channel owns the transport and destroys it on Close, while the script outlives it and can
  // still be asked.
  EXPECT_TRUE(script->destroyed);
}

TEST_F(ChannelOnNt, TheLockIsFreeAfterEveryCommandAndHeldDuringIt) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  const emu::KernelObject* lock = ChannelLock(channel_);
  ASSERT_NE(lock, nullptr);
  std::vector<uint8_t> buffer(kFlashSize, 0);
  struct Command {
    const char* what;
    std::function<void()> run;
    // How many times the call takes the lock, nested holds included. ReadFlashImage takes it once
    // for each of its eight chunks, not once for the whole image; AllocateRequest takes it twice,
    // one hold inside the other.
    uint64_t holds;
  };
  uint8_t* b = buffer.data();
  const Command commands[] = {
      {"ScsiInquiry", [&] { (void)ScsiInquiry(channel_, b, 56); }, 1},
      {"WriteBridgeRegister", [&] { (void)WriteBridgeRegister(channel_, 0x03CF, 0x00); }, 1},
      {"ReadBridgeRegister", [&] { (void)ReadBridgeRegister(channel_, kRegisterUpdateFlag, b); }, 1},
      {"ReadCisBlock", [&] { (void)ReadCisBlock(channel_, b); }, 1},
      {"WriteCisBlock", [&] { (void)WriteCisBlock(channel_, b); }, 1},
      {"ReadFlashChunk", [&] { (void)ReadFlashChunk(channel_, {0x1000, 4096}, b); }, 1},
      {"WriteFlashChunk", [&] { (void)WriteFlashChunk(channel_, {0x1000, 4096}, b); }, 1},
      {"failing WriteFlashChunk", [&] { (void)WriteFlashChunk(channel_, {0x7800, 4096}, b); }, 1},
      {"ReadFlashImage", [&] { (void)ReadFlashImage(channel_, b); }, 8},
      {"AllocateRequest", [&] { (void)channel_.AllocateRequest(); }, 2},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.what);
    // Differences are compared because the open's inquiry and the earlier commands have already
    // raised the totals.
    const uint64_t taken = lock->timesTaken;
    const uint64_t back = lock->timesGivenBack;
    command.run();
    EXPECT_EQ(lock->ownerCount, 0u);
    EXPECT_EQ(lock->timesTaken - taken, command.holds);
    EXPECT_EQ(lock->timesGivenBack - back, command.holds);
  }
  // During Execute the command holds the lock once.
  auto script = tk930s_test::OpenWithScriptedTransport(channel_);
  (void)ReadFlashImage(channel_, buffer.data());
  // The reopen gave the channel a new mutex, so the lock pointer from above must not be used here;
  // each recorded command carries its own owner count instead.
  ASSERT_EQ(script->commands.size(), 8u);
  for (const auto& sent : script->commands) EXPECT_EQ(sent.lockOwnerCount, 1u);
}

TEST_F(ChannelOnNt, AllocateRequestReplacesTheBlockUnderANestedHold) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  // Baseline with the request block and the inquiry buffer allocated. A successful replacement
  // keeps the number, a failed one lowers it by one.
  const size_t allocations = machine_.virtualAllocations.size();
  ASSERT_TRUE(channel_.AllocateRequest());
  EXPECT_NE(channel_.RequestBlock(), nullptr);
  EXPECT_EQ(machine_.virtualAllocations.size(), allocations);
  // Without memory the old block is gone and no new one exists.
  machine_.faults.Fail(emu::Api::VirtualAlloc, machine_.faults.Calls(emu::Api::VirtualAlloc) + 1);
  EXPECT_FALSE(channel_.AllocateRequest());
  EXPECT_EQ(channel_.RequestBlock(), nullptr);
  EXPECT_EQ(machine_.virtualAllocations.size(), allocations - 1);
  uint8_t value = 0x77;
  // The channel is still open but has no request block, so the command fails without touching the
  // caller's byte, and the lock is free afterwards.
  EXPECT_FALSE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
  EXPECT_EQ(value, 0x77);
  EXPECT_EQ(ChannelLock(channel_)->ownerCount, 0u);
}

TEST_F(ChannelOnNt, AThrowingExecuteStillGivesTheLockBack) {
  ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
  auto script = tk930s_test::OpenWithScriptedTransport(channel_);
  script->throwOnExecute = true;
  // Fetched after the scripted reopen, which replaces the mutex; a pointer taken earlier would
  // refer to the old one.
  const emu::KernelObject* lock = ChannelLock(channel_);
  const uint64_t back = lock->timesGivenBack;
  uint8_t cis[256] = {};
  // The exception passes through Execute to the caller, so the lock has to be returned during
  // unwinding. The command was recorded before the throw, with the lock held.
  EXPECT_THROW((void)ReadCisBlock(channel_, cis), std::runtime_error);
  EXPECT_EQ(script->commands.size(), 1u);
  EXPECT_EQ(script->commands[0].lockOwnerCount, 1u);
  EXPECT_EQ(lock->ownerCount, 0u);
  EXPECT_EQ(lock->timesGivenBack, back + 1);
  script->throwOnExecute = false;
  // The channel stays usable after the exception: the next command is delivered and leaves the
  // lock free again.
  EXPECT_TRUE(ReadCisBlock(channel_, cis).Good());
  EXPECT_EQ(lock->ownerCount, 0u);
}

// A wait that does not grant the lock lets the command run and gives back
// nothing: after WAIT_FAILED nobody holds the lock; after WAIT_ABANDONED the
// wait made this thread its owner, and that ownership stays until close.
TEST_F(ChannelOnNt, AWaitThatDoesNotGrantTheLockReleasesNothing) {
  struct Case {
    DWORD wait;
    uint32_t ownerAfter;
  };
  const Case cases[] = {
      {.wait = WAIT_FAILED, .ownerAfter = 0},
      {.wait = WAIT_ABANDONED, .ownerAfter = 1},
      {.wait = WAIT_TIMEOUT, .ownerAfter = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    ASSERT_TRUE(OpenOnDrive(channel_, kDriveE));
    const emu::KernelObject* lock = ChannelLock(channel_);
    const uint64_t releaseCalls = machine_.faults.Calls(emu::Api::ReleaseMutex);
    const size_t commands = machine_.log.commands.size();
    // Queued after the open, because the open's own inquiry also waits on the mutex and would use
    // up the scripted result.
    machine_.scriptedMutexWaits.push_back(c.wait);
    uint8_t value = 0xFF;
    EXPECT_TRUE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
    EXPECT_EQ(value, bridge_->Register(0x00F7));
    EXPECT_EQ(machine_.log.commands.size(), commands + 1);
    // Not a single ReleaseMutex call: the guard returns only what a wait granted, even when an
    // abandoned wait has made the thread the owner.
    EXPECT_EQ(machine_.faults.Calls(emu::Api::ReleaseMutex), releaseCalls);
    EXPECT_EQ(lock->ownerCount, c.ownerAfter);
    // The next command takes and gives back the lock as usual.
    EXPECT_TRUE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
    // A mutex can be taken again by its owner, so in the abandoned case this command raises the
    // count from 1 to 2 and back to 1.
    EXPECT_EQ(lock->ownerCount, c.ownerAfter);
    channel_.Close();
    EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
  }
}

// The leading :: in ::ChannelLock selects the global type; the plain name means the helper
// function brought in by the using declaration above.
TEST_F(ChannelOnNt, LockGuardKeepsItsFlagUntilTheReleaseWorks) {
  ::ChannelLock* mutex = CreateChannelLock();
  ASSERT_NE(mutex, nullptr);
  {
    DeviceChannel::LockGuard guard(mutex);
    EXPECT_TRUE(guard.Granted());
    machine_.faults.Fail(emu::Api::ReleaseMutex, machine_.faults.Calls(emu::Api::ReleaseMutex) + 1);
    guard.Release();
    // A failed release leaves the flag set, so the lock still counts as held and a later Release
    // can try again.
    EXPECT_TRUE(guard.Granted());
    guard.Release();
    EXPECT_FALSE(guard.Granted());
    guard.Release();  // nothing more to give back
  }
  // Looked up after the guard is gone, so its destructor is covered too. Three Release calls and
  // the destructor add up to one return: the first was made to fail, and once the second succeeded
  // there was nothing left to release.
  const emu::KernelObject* object = machine_.FindObject(reinterpret_cast<uintptr_t>(mutex));
  EXPECT_EQ(object->ownerCount, 0u);
  EXPECT_EQ(object->timesTaken, 1u);
  EXPECT_EQ(object->timesGivenBack, 1u);
  {
    // A guard on a null lock is granted nothing, and its destructor has nothing to release.
    DeviceChannel::LockGuard none(nullptr);
    EXPECT_FALSE(none.Granted());
  }
  DestroyChannelLock(mutex);
}

}  // namespace
