// Restoring the saved CIS block over the emulated bridge: passes, pauses,
// the result and what the CIS area holds in the end.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bridge/device_channel.h"
#include "emulator/bridge_model.h"
#include "emulator/standard_machines.h"
#include "firmware/cis_restore.h"
#include "scsi/windows/transport_selector.h"
#include "tests/support/bridge_cdb.h"
#include "tests/support/firmware_product.h"
#include "tests/support/fault_plans.h"

namespace {

using tk930s_test::kAreaCis;
using tk930s_test::kDirRead;
using tk930s_test::kDirWrite;
using tk930s_test::MemoryCdb;
using emu::BridgeOp;
using tk930s_test::Bytes;

// Fixture for the restore tests: Restore() sends the saved block through the channel, and Passes()
// gives the traffic that the bridge should then have seen.
class CisRestoreTest : public tk930s_test::ProductTest {
 protected:
  void SetUp() override {
    tk930s_test::ProductTest::SetUp();
    // The saved block differs from what the CIS area holds in every byte.
    original = bridge->cis;
    // No byte equals its inverse (0x00 becomes 0xFF), so a single byte left unwritten shows up in
    // a comparison. The operator yields an int, which the cast cuts back to eight bits.
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint8_t>(~original[i]);
  }
  JobResult Restore() { return RestoreCisWithRetries(channel, saved.data()); }
  // A pass is one write followed by one read-back, also when it fails, so Passes(2) is write,
  // read, write, read.
  std::vector<std::string> Passes(int count) const {
    std::vector<std::string> traffic;
    for (int i = 0; i < count; ++i) {
      traffic.push_back("cis-write");
      traffic.push_back("cis-read");
    }
    return traffic;
  }

  std::array<uint8_t, 256> original{};
  std::array<uint8_t, 256> saved{};
};

TEST_F(CisRestoreTest, PassesUntilTheBlockReadsBackEqualWithAPauseAfterEachFailedOne) {
  // With 3 lost writes, passes 1 to 3 read back the old block and pass 4 succeeds: four passes,
  // three pauses. With 4, the last pass fails too and is still followed by a pause. The row with 9
  // shows that the passes stop at four however many writes would be lost.
  const struct {
    uint64_t writesNotStored;
    int passes;
    size_t pauses;
    bool restored;
  } cases[] = {
      {.writesNotStored = 0, .passes = 1, .pauses = 0, .restored = true},
      {.writesNotStored = 3, .passes = 4, .pauses = 3, .restored = true},
      {.writesNotStored = 4, .passes = 4, .pauses = 4, .restored = false},
      {.writesNotStored = 9, .passes = 4, .pauses = 4, .restored = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.writesNotStored) + " writes not stored");
    // The rows share one bridge and machine. Without this reset the block restored by the first
    // row would still be there, and the second would match on its first pass although its write
    // was lost.
    bridge->cis = original;
    bridge->counts.clear();
    bridge->cisWritesNotStored = c.writesNotStored;
    machine.log.commands.clear();
    machine.log.pauses.clear();

    const JobResult result = Restore();
    EXPECT_EQ(result.ok, c.restored);
    EXPECT_EQ(result.passes, c.passes);
    if (!c.restored) {
      // The writes were acknowledged: the comparison of the last pass failed.
      EXPECT_EQ(result.failure.reason,
                "CIS restore: pass 4 of 4: compare: the block read back differs from the saved one");
      EXPECT_EQ(result.failure.step, FailedStep::Compare);
      EXPECT_EQ(result.failure.pass, 4);
    }
    EXPECT_EQ(MemoryTraffic(), Passes(c.passes));
    EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>(c.pauses, 2000));
    for (const emu::CommandLogEntry* write : Commands(BridgeOp::CisWrite)) {
      EXPECT_EQ(write->cdb, MemoryCdb(kAreaCis, 0, 256, kDirWrite));
      EXPECT_EQ(write->dataOut, Bytes(saved.data(), 256));
    }
    for (const emu::CommandLogEntry* read : Commands(BridgeOp::CisRead)) {
      EXPECT_EQ(read->cdb, MemoryCdb(kAreaCis, 0, 256, kDirRead));
      EXPECT_EQ(read->dataLength, 256u);
    }
    EXPECT_EQ(bridge->cis, c.restored ? saved : original);
  }
}

TEST_F(CisRestoreTest, ADifferenceInTheLastByteAloneIsAMismatch) {
  // Offset 255 is the last of the 256 bytes. Only the read-back is altered, so the writes are
  // stored and the CIS area ends up with the saved block although the restore reports failure.
  bridge->faultPlan = {tk930s_test::Flip(BridgeOp::CisRead, 1, 255, tk930s_test::kEveryOccurrence)};
  EXPECT_FALSE(Restore());
  EXPECT_EQ(MemoryTraffic(), Passes(4));
  EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>(4, 2000));
  EXPECT_EQ(bridge->cis, saved);
}

TEST_F(CisRestoreTest, OnAClosedChannelNothingIsSentAndTheRestoreFails) {
  channel.Close();
  const JobResult result = Restore();
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure.reason, "CIS restore: pass 4 of 4: write: not delivered");
  EXPECT_EQ(result.failure.step, FailedStep::Write);
  EXPECT_TRUE(machine.log.commands.empty());
  // A write that cannot be delivered is retried like a mismatch, with the same four passes and a
  // pause after each.
  EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>(4, 2000));
  EXPECT_EQ(bridge->cis, original);
}

// A bridge whose failed CIS reads hand back what its last data transfer
// moved, as the Linux sg driver does: it copies its whole buffer to the
// caller whatever the device sent, and that buffer still holds the CIS
// write's data.
class StaleBufferBridge : public emu::Tk930sBridge {
 public:
  emu::ScsiReply Execute(emu::ScsiCommand& command) override {
    const BridgeOp op = emu::ClassifyBridgeCommand(command.cdb);
    if (op == BridgeOp::CisRead && failingReads > 0) {
      --failingReads;
      ++counts[BridgeOp::CisRead];
      std::copy(lastTransfer.begin(), lastTransfer.end(), command.data);
      return emu::CheckCondition(0x03, 0x11, 0x00);  // MEDIUM ERROR, UNRECOVERED READ ERROR
    }
    if (op == BridgeOp::CisWrite) lastTransfer.assign(command.data, command.data + command.dataLength);
    return Tk930sBridge::Execute(command);
  }
  int failingReads = 0;
  std::vector<uint8_t> lastTransfer;
};

// A read-back whose command failed proves nothing, even when the buffer
// holds the saved block: the pass fails, and with writes that were never
// stored the restore fails instead of reporting a block it never read.
TEST(CisRestoreReadBack, AFailedReadBackFailsItsPassWhateverTheBufferHolds) {
  const struct {
    const char* name;
    uint64_t writesNotStored;
    int failingReads;
    bool restored;
    int passes;
  } cases[] = {
      {"writes lost, every read-back failed", 9, 9, false, 4},
      {"writes stored, two read-backs failed", 0, 2, true, 3},
      {"the first write lost, its read-back failed", 1, 1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    auto bridge = std::make_shared<StaleBufferBridge>();
    emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('E'), bridge);
    DeviceChannel channel;
    ASSERT_TRUE(channel.Open(TransportSelector().OpenDrive(4)));
    const auto original = bridge->cis;
    std::array<uint8_t, 256> saved{};
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint8_t>(~original[i]);
    bridge->cisWritesNotStored = c.writesNotStored;
    bridge->failingReads = c.failingReads;

    const JobResult result = RestoreCisWithRetries(channel, saved.data());
    EXPECT_EQ(result.ok, c.restored);
    EXPECT_EQ(result.passes, c.passes);
    EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>(c.passes - (c.restored ? 1 : 0), 2000));
    EXPECT_EQ(bridge->cis, c.restored ? saved : original);
    if (!c.restored) {
      EXPECT_EQ(result.failure.step, FailedStep::Read);
      EXPECT_EQ(result.failure.pass, 4);
    }
    channel.Close();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
}

}  // namespace
