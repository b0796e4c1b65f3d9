// The bridge's flash time: which commands it charges, and where the time
// goes (the virtual clock, or the machine's real wait).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "tests/support/bridge_cdb.h"
#include "tests/support/fault_plans.h"

namespace {

using emu::BridgeOp;
using emu::DataDir;
using tk930s_test::kAreaCis;
using tk930s_test::kAreaFlash;
using tk930s_test::kDirRead;
using tk930s_test::kDirWrite;
using tk930s_test::MemoryCdb;
using tk930s_test::RegisterCdb;

constexpr uint64_t kWriteUs = 56200;
constexpr uint64_t kReadUs = 700;
constexpr uint64_t kCisUs = 45700;


// One command through the machine, as the emulated transports send it.
emu::ScsiReply Send(emu::Machine& machine, emu::Tk930sBridge& bridge, std::vector<uint8_t> cdb,
                    DataDir dir, uint32_t length) {
  std::vector<uint8_t> data(length, 0x6B);
  emu::ScsiCommand command;
  command.cdb = std::move(cdb);
  command.dir = dir;
  command.dataLength = length;
  command.data = data.empty() ? nullptr : data.data();
  return machine.Deliver(bridge, emu::CommandLogEntry{}, command);
}

std::vector<uint8_t> ChunkWrite() { return MemoryCdb(kAreaFlash, 0x1000, 4096, kDirWrite); }
std::vector<uint8_t> ChunkRead() { return MemoryCdb(kAreaFlash, 0x1000, 4096, kDirRead); }
std::vector<uint8_t> CisWrite() { return MemoryCdb(kAreaCis, 0, 256, kDirWrite); }

// Each command kind, with and without a fault: only the flash and CIS
// commands answered GOOD are charged, a write acknowledged but not stored
// among them.
TEST(FlashTime, ChargesTheFlashCommandsAnsweredGood) {
  const struct {
    const char* name;
    std::vector<uint8_t> cdb;
    DataDir dir;
    uint32_t length;
    std::vector<emu::BridgeFault> faults;
    uint64_t expectedUs;
  } cases[] = {
      {"chunk write", ChunkWrite(), DataDir::Out, 4096, {}, kWriteUs},
      {"chunk read", ChunkRead(), DataDir::In, 4096, {}, kReadUs},
      {"CIS write", CisWrite(), DataDir::Out, 256, {}, kCisUs},
      {"CIS read", MemoryCdb(kAreaCis, 0, 256, kDirRead), DataDir::In, 256, {}, 0},
      {"register read", RegisterCdb(0x00F7, tk930s_test::kRegRead), DataDir::In, 1, {}, 0},
      {"chunk write refused", ChunkWrite(), DataDir::Out, 4096,
       {tk930s_test::Fault(BridgeOp::FlashWrite, 1, emu::FaultAction::CheckCondition)}, 0},
      {"chunk write not delivered", ChunkWrite(), DataDir::Out, 4096,
       {tk930s_test::Fault(BridgeOp::FlashWrite, 1, emu::FaultAction::NotDelivered)}, 0},
      {"chunk write acknowledged, not stored", ChunkWrite(), DataDir::Out, 4096,
       {tk930s_test::Fault(BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite)}, kWriteUs},
      {"chunk read of the wrong length", MemoryCdb(kAreaFlash, 0x1000, 4096, kDirRead), DataDir::In,
       4095, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::Tk930sBridge bridge;
    bridge.flashTime = emu::FlashTiming{kWriteUs, kReadUs, kCisUs};
    bridge.faultPlan = c.faults;
    std::vector<uint64_t> waited;
    machine.deviceWait = [&](uint64_t us) { waited.push_back(us); };
    (void)Send(machine, bridge, c.cdb, c.dir, c.length);
    EXPECT_EQ(waited, c.expectedUs == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{c.expectedUs});
    EXPECT_EQ(machine.clockMs, 0u) << "a machine that waits for real keeps its clock";
  }
}

// Without a real wait the time goes on the virtual clock, the parts of a
// millisecond carried from one command to the next; with none set, the
// clock stays where it is.
TEST(FlashTime, AddsUpOnTheVirtualClock) {
  emu::Machine machine;
  emu::Tk930sBridge bridge;
  for (int i = 0; i < 3; ++i) (void)Send(machine, bridge, ChunkRead(), DataDir::In, 4096);
  EXPECT_EQ(machine.clockMs, 0u);

  bridge.flashTime = emu::FlashTiming{kWriteUs, kReadUs, kCisUs};
  const uint64_t start = machine.clockMs;
  for (int i = 0; i < 3; ++i) (void)Send(machine, bridge, ChunkRead(), DataDir::In, 4096);
  EXPECT_EQ(machine.clockMs - start, 2u);  // 2.1 ms
  (void)Send(machine, bridge, ChunkRead(), DataDir::In, 4096);
  EXPECT_EQ(machine.clockMs - start, 2u);  // 2.8 ms
  (void)Send(machine, bridge, ChunkRead(), DataDir::In, 4096);
  EXPECT_EQ(machine.clockMs - start, 3u);  // 3.5 ms
  (void)Send(machine, bridge, ChunkWrite(), DataDir::Out, 4096);
  (void)Send(machine, bridge, CisWrite(), DataDir::Out, 256);
  EXPECT_EQ(machine.clockMs - start, 105u);  // 3.5 + 56.2 + 45.7 = 105.4 ms
}

}  // namespace
