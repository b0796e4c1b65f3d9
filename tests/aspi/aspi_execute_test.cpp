// What CScsiSupport_WinASPI::Execute sends through the emulated ASPI manager
// and what it gives back: the LUN rule, the unmasked status, the result
// record, the completion wait and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/aspi_manager.h"
#include "platform/windows_api.h"
#include "scsi/ScsiSupport_WinASPI.h"
#include "tests/support/aspi_rig.h"

namespace {

using aspitest::AspiRig;
using aspitest::MakeRequest;

const std::vector<uint8_t> kTestUnitReady = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kRead10 = {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};
const std::vector<uint8_t> kWrite10 = {0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};

ScsiResult FilledResult(uint8_t pattern) {
  ScsiResult result;
  std::memset(&result, pattern, sizeof result);
  return result;
}

// A transport attached to E: on adapter 1, target 3, LUN 0.
class AspiExecute : public ::testing::Test {
 protected:
  AspiExecute() { drive = rig.AddDrive('E', 1, 3, 0); }

  void SetUp() override {
    uint8_t adapter = 0xEE, target = 0xEE, lun = 0xEE;
    ASSERT_EQ(transport.AttachDrive(4, &adapter, &target, &lun), 1);
    ASSERT_EQ(adapter, 1);
    ASSERT_EQ(target, 3);
    ASSERT_EQ(lun, 0);
    logStart = rig.machine.log.commands.size();
  }

  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }

  ScsiRequest Request(const std::vector<uint8_t>& cdb, uint8_t flags = kScsiFlagsDataIn,
                      uint8_t* data = nullptr, uint32_t length = 0) {
    return MakeRequest(cdb, flags, data, length, 1, 3, 0);
  }

  AspiRig rig;
  std::shared_ptr<aspitest::AspiTestTarget> drive;
  CScsiSupport_WinASPI transport;
  size_t logStart = 0;
};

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
    drive->status = emu::kStatusCheckCondition;
    drive->sense = emu::MakeSense(0x05, 0x24, 0x00);
    CScsiSupport_WinASPI transport;
    uint8_t adapter = 0, target = 0, lun = 0xEE;
    ASSERT_EQ(transport.AttachDrive(4, &adapter, &target, &lun), 1);
    EXPECT_EQ(lun, c.lun);
    // The search's own INQUIRY follows the rule as well.
    ASSERT_EQ(rig.machine.log.commands.size(), 1u);
    EXPECT_EQ(rig.machine.log.commands[0].cdb[1], static_cast<uint8_t>(c.lun << 5));

    std::vector<uint8_t> cdb = kTestUnitReady;
    cdb[1] = c.byte1;
    ScsiRequest request = MakeRequest(cdb, kScsiFlagsDataIn, nullptr, 0, 1, 3, c.lun);
    ScsiResult result = FilledResult(0xA5);
    EXPECT_EQ(transport.Execute(&request, &result), 0);

    ASSERT_EQ(rig.machine.log.commands.size(), 2u);
    const emu::CommandLogEntry& sent = rig.machine.log.commands[1];
    EXPECT_EQ(sent.lun, c.lun);
    std::vector<uint8_t> expected = cdb;
    expected[1] = c.sent;
    EXPECT_EQ(sent.cdb, expected);
    EXPECT_EQ(request.cdb[1], c.byte1);
    EXPECT_EQ(result.cdb[1], c.byte1);
    EXPECT_EQ(result.lun, c.lun);
    transport.Release();
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }
}

TEST_F(AspiExecute, TargetStatusReachesTheRequestUnmasked) {
  struct Case {
    uint8_t status;
    std::vector<uint8_t> sense;
  };
  const Case cases[] = {
      {0x02, emu::MakeSense(0x05, 0x24, 0x00)},  // CHECK CONDITION
      {0x08, {}},                                // BUSY
      {0x28, {}},                                // TASK SET FULL: 0x08 under the 0x1E mask
      {0x40, {}},                                // TASK ABORTED: 0x00 under the mask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status));
    drive->status = c.status;
    drive->sense = c.sense;
    ScsiRequest request = Request(kTestUnitReady);
    ScsiResult result = FilledResult(0xA5);
    EXPECT_EQ(transport.Execute(&request, &result), 0);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.adapter, 1);
    EXPECT_EQ(result.target, 3);
    EXPECT_EQ(result.lun, 0);
    EXPECT_EQ(result.cdbLength, 6);
    EXPECT_EQ(0, std::memcmp(result.cdb, kTestUnitReady.data(), 6));
    EXPECT_EQ(result.senseLength, 18);
    std::vector<uint8_t> sense(c.sense);
    sense.resize(18, 0);
    EXPECT_EQ(std::vector<uint8_t>(request.sense, request.sense + 18), sense);
    EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), sense);
    EXPECT_EQ(result.senseKey, sense[2] & 0x0F);
    EXPECT_EQ(result.asc, sense[12]);
    EXPECT_EQ(result.ascq, sense[13]);
  }
}

TEST_F(AspiExecute, FailedDeliveryFillsTheResultWithoutMarkers) {
  drive->faults.failDelivery = true;
  ScsiRequest request = Request(kTestUnitReady);
  ScsiResult result = FilledResult(0xA5);
  EXPECT_EQ(transport.Execute(&request, &result), 0);
  EXPECT_EQ(request.status, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.senseKey, 0);
  EXPECT_EQ(result.asc, 0);
  EXPECT_EQ(result.ascq, 0);
  EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + 18), std::vector<uint8_t>(18, 0));
  EXPECT_EQ(0, std::memcmp(result.cdb, kTestUnitReady.data(), 6));
  EXPECT_EQ(result.senseLength, 18);
}

TEST_F(AspiExecute, SuccessLeavesTheResultUntouched) {
  drive->dataIn = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  std::vector<uint8_t> data(8, 0);
  ScsiRequest request = Request(kRead10, kScsiFlagsDataIn, data.data(), 8);
  const ScsiResult before = FilledResult(0x5A);
  ScsiResult result = before;
  EXPECT_EQ(transport.Execute(&request, &result), 1);
  EXPECT_EQ(0, std::memcmp(&result, &before, sizeof result));
  EXPECT_EQ(data, drive->dataIn);
  EXPECT_EQ(request.status, 0);
}

TEST_F(AspiExecute, CommandsReachTheTargetThroughTheOneBlock) {
  struct Case {
    uint8_t flags;
    std::vector<uint8_t> cdb;
    emu::DataDir dir;
  };
  const Case cases[] = {
      {kScsiFlagsDataIn, kRead10, emu::DataDir::In},
      {kScsiFlagsDataOut, kWrite10, emu::DataDir::Out},
  };
  const SRB_ExecSCSICmd* block = transport.RequestBlock();
  ASSERT_NE(block, nullptr);
  const uint64_t allocations = rig.machine.faults.Calls(emu::Api::VirtualAlloc);
  drive->dataIn = std::vector<uint8_t>(512, 0x3C);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags));
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> sentData = data;
    ScsiRequest request = Request(c.cdb, c.flags, data.data(), 512);
    const size_t position = rig.machine.log.commands.size();
    ASSERT_EQ(transport.Execute(&request, nullptr), 1);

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
    // through the same block, with the flags as given and the transport's
    // event.
    EXPECT_EQ(transport.RequestBlock(), block);
    // Copies: the packed block's address fields may be unaligned.
    const BYTE* bufPointer = block->SRB_BufPointer;
    const void* postProc = block->SRB_PostProc;
    EXPECT_EQ(bufPointer, transport.DataArea());
    EXPECT_NE(bufPointer, data.data());
    EXPECT_EQ(block->SRB_Flags, c.flags);
    EXPECT_EQ(postProc, transport.CompletionEvent());
    EXPECT_EQ(block->SRB_SenseLen, 18);
  }
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::VirtualAlloc), allocations);
}

TEST_F(AspiExecute, WaitsOnlyForACommandThatIsStillPending) {
  struct Case {
    emu::AspiCompletion completion;
    uint8_t status;
    uint64_t waits;
    int answer;
  };
  const Case cases[] = {
      {emu::AspiCompletion::Immediate, emu::kStatusGood, 0, 1},
      {emu::AspiCompletion::Immediate, emu::kStatusCheckCondition, 0, 0},
      {emu::AspiCompletion::Pending, emu::kStatusGood, 1, 1},
      {emu::AspiCompletion::Pending, emu::kStatusCheckCondition, 1, 0},
  };
  drive->dataIn = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pending " << (c.completion == emu::AspiCompletion::Pending)
                                    << ", status " << int(c.status));
    rig.machine.aspi.completion = c.completion;
    drive->status = c.status;
    std::vector<uint8_t> data(4, 0);
    ScsiRequest request = Request(kRead10, kScsiFlagsDataIn, data.data(), 4);
    const uint64_t waits = rig.Waits();
    const uint64_t clock = rig.machine.clockMs;
    EXPECT_EQ(transport.Execute(&request, nullptr), c.answer);
    EXPECT_EQ(rig.Waits() - waits, c.waits);
    EXPECT_EQ(rig.machine.clockMs, clock);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(data, drive->dataIn);
    EXPECT_TRUE(rig.machine.pendingWork.empty());
  }
}

TEST_F(AspiExecute, AnEarlierSignalDoesNotEndTheNextWait) {
  // A command completed at once leaves the event signalled; the next one
  // must still wait for its own completion.
  ScsiRequest first = Request(kTestUnitReady);
  ASSERT_EQ(transport.Execute(&first, nullptr), 1);
  rig.machine.aspi.completion = emu::AspiCompletion::Pending;
  drive->dataIn = {9, 8, 7, 6};
  std::vector<uint8_t> data(4, 0);
  ScsiRequest second = Request(kRead10, kScsiFlagsDataIn, data.data(), 4);
  EXPECT_EQ(transport.Execute(&second, nullptr), 1);
  EXPECT_EQ(data, drive->dataIn);
  EXPECT_EQ(transport.BlockHeldByManager(), 0);
}

TEST_F(AspiExecute, WaitIsBoundedAndTheHeldBlockIsNeverReused) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  std::vector<uint8_t> data(4, 0);
  ScsiRequest request = Request(kRead10, kScsiFlagsDataIn, data.data(), 4);
  ScsiResult result = FilledResult(0xA5);
  const uint64_t clock = rig.machine.clockMs;
  EXPECT_EQ(transport.Execute(&request, &result), 0);
  EXPECT_EQ(rig.machine.clockMs - clock, 300000u);
  EXPECT_TRUE(rig.CommandsSince(logStart).empty());
  EXPECT_EQ(transport.BlockHeldByManager(), 1);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.senseKey, 0);
  EXPECT_EQ(0, std::memcmp(result.cdb, kRead10.data(), kRead10.size()));

  // Later commands fail at once without reaching the manager.
  const uint64_t sent = rig.machine.aspi.commandsSent;
  const uint64_t waits = rig.Waits();
  ScsiRequest next = Request(kTestUnitReady);
  EXPECT_EQ(transport.Execute(&next, nullptr), 0);
  EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
  EXPECT_EQ(rig.Waits(), waits);
  EXPECT_EQ(rig.machine.clockMs - clock, 300000u);

  // Release leaves the block, its event and the library to the manager.
  transport.Release();
  EXPECT_EQ(transport.RequestBlock(), nullptr);
  EXPECT_EQ(transport.CompletionEvent(), nullptr);
  EXPECT_EQ(transport.Library(), nullptr);
  const emu::Outstanding left = rig.machine.Leftovers();
  EXPECT_EQ(left.handles, 1u);
  EXPECT_EQ(left.virtualAllocations, 1u);
  EXPECT_EQ(left.modules, 1u);
  EXPECT_EQ(left.heapAllocations, 0u);
  EXPECT_EQ(left.registryKeys, 0u);

  // The manager coming back late finds its block and event still there,
  // and completes into the transport's buffer, not the caller's.
  drive->dataIn = {5, 6, 7, 8};
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
  EXPECT_EQ(rig.machine.aspi.signalsToClosedEvents, 0u);
  EXPECT_EQ(rig.CommandsSince(logStart).size(), 1u);
  EXPECT_EQ(data, std::vector<uint8_t>(4, 0));
  rig.FreeLeftovers();
}

// A completion that comes after the wait gave up works on the transport's
// buffer only: the caller may change or free its own at once (the sanitizer
// build reports a write into freed memory).
TEST_F(AspiExecute, ALateCompletionNeverTouchesTheCallersMemory) {
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> cdb;
    bool callerFreesAtOnce;
  };
  const Case cases[] = {
      {"read, buffer kept", kScsiFlagsDataIn, kRead10, false},
      {"read, buffer freed", kScsiFlagsDataIn, kRead10, true},
      {"write, buffer overwritten", kScsiFlagsDataOut, kWrite10, false},
      {"write, buffer freed", kScsiFlagsDataOut, kWrite10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspiRig rig;
    auto drive = rig.AddDrive('E', 1, 3, 0);
    CScsiSupport_WinASPI transport;
    uint8_t adapter = 0, target = 0, lun = 0;
    ASSERT_EQ(transport.AttachDrive(4, &adapter, &target, &lun), 1);
    rig.machine.aspi.completion = emu::AspiCompletion::Never;
    drive->dataIn = std::vector<uint8_t>(64, 0xC3);

    const std::vector<uint8_t> sent(64, 0x5A);
    auto* caller = new uint8_t[64];
    std::memcpy(caller, sent.data(), sent.size());
    ScsiRequest request = MakeRequest(c.cdb, c.flags, caller, 64, 1, 3, 0);
    EXPECT_EQ(transport.Execute(&request, nullptr), 0);
    EXPECT_EQ(transport.BlockHeldByManager(), 1);
    EXPECT_EQ(std::vector<uint8_t>(caller, caller + 64), sent);

    if (c.callerFreesAtOnce) {
      delete[] caller;
      caller = nullptr;
    } else {
      std::memset(caller, 0x11, 64);
    }
    transport.Release();
    const size_t position = rig.machine.log.commands.size();
    emu::FinishHeldAspiCommands(rig.machine);
    const auto late = rig.CommandsSince(position);
    ASSERT_EQ(late.size(), 1u);
    if (c.flags == kScsiFlagsDataOut) {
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

TEST_F(AspiExecute, ABlockGivenBackLateIsFreedByRelease) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  ScsiRequest request = Request(kTestUnitReady);
  EXPECT_EQ(transport.Execute(&request, nullptr), 0);
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
  // TearDown releases and finds nothing left.
}

TEST_F(AspiExecute, OversizedRequestsAreRefusedWithoutSending) {
  struct Case {
    uint8_t cdbLength;
    uint8_t senseLength;
  };
  const Case cases[] = {{17, 18}, {6, 19}, {255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.cdbLength) << "/" << int(c.senseLength));
    ScsiRequest request = Request(kTestUnitReady);
    request.cdbLength = c.cdbLength;
    request.senseLength = c.senseLength;
    ScsiResult result = FilledResult(0xA5);
    const uint64_t sent = rig.machine.aspi.commandsSent;
    EXPECT_EQ(transport.Execute(&request, &result), 0);
    EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
    EXPECT_EQ(result.cdbLength, c.cdbLength);
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(AspiExecute, ATransferLargerThanTheTransportsBufferIsRefusedUnsent) {
  std::vector<uint8_t> data(kAspiDataCapacity + 1, 0x77);
  ScsiRequest request = Request(kRead10, kScsiFlagsDataIn, data.data(), kAspiDataCapacity + 1);
  const uint64_t sent = rig.machine.aspi.commandsSent;
  EXPECT_EQ(transport.Execute(&request, nullptr), 0);
  EXPECT_EQ(rig.machine.aspi.commandsSent, sent);
  EXPECT_EQ(data, std::vector<uint8_t>(kAspiDataCapacity + 1, 0x77));

  // The largest one that fits goes through whole.
  drive->dataIn = std::vector<uint8_t>(kAspiDataCapacity, 0x3C);
  ScsiRequest largest = Request(kRead10, kScsiFlagsDataIn, data.data(), kAspiDataCapacity);
  EXPECT_EQ(transport.Execute(&largest, nullptr), 1);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end() - 1), drive->dataIn);
  EXPECT_EQ(data.back(), 0x77);
}

TEST_F(AspiExecute, AttachPathOpenAndCloseChangeNothing) {
  const HANDLE event = transport.CompletionEvent();
  const HMODULE library = transport.Library();
  const SRB_ExecSCSICmd* block = transport.RequestBlock();
  uint8_t adapter = 0x77, target = 0x77, lun = 0x77;
  EXPECT_EQ(transport.AttachPath("\\\\.\\E:", &adapter, &target, &lun), 0);
  EXPECT_EQ(adapter, 0x77);
  EXPECT_EQ(target, 0x77);
  EXPECT_EQ(lun, 0x77);
  EXPECT_EQ(transport.Open(), 1);
  transport.Close();
  EXPECT_EQ(transport.DriveIndex(), 4);
  EXPECT_EQ(transport.CompletionEvent(), event);
  EXPECT_EQ(transport.Library(), library);
  EXPECT_EQ(transport.RequestBlock(), block);
  ScsiRequest request = Request(kTestUnitReady);
  EXPECT_EQ(transport.Execute(&request, nullptr), 1);
  EXPECT_EQ(rig.CommandsSince(logStart).size(), 1u);
}

TEST(AspiConstructed, EveryOperationIsHarmless) {
  AspiRig rig;
  rig.AddDrive('E', 0, 0, 0);
  CScsiSupport_WinASPI transport;
  uint8_t adapter = 0x77;
  EXPECT_EQ(transport.AttachPath("\\\\.\\E:", &adapter, &adapter, &adapter), 0);
  EXPECT_EQ(transport.Open(), 1);
  transport.Close();
  transport.Release();
  transport.Release();
  EXPECT_EQ(transport.DriveIndex(), -1);
  EXPECT_EQ(transport.CompletionEvent(), nullptr);
  EXPECT_EQ(transport.Library(), nullptr);
  EXPECT_EQ(transport.RequestBlock(), nullptr);

  // Never attached: a command fails without reaching the manager.
  ScsiRequest request = MakeRequest(kTestUnitReady, kScsiFlagsDataIn, nullptr, 0, 0, 0, 0);
  ScsiResult result = FilledResult(0xA5);
  EXPECT_EQ(transport.Execute(&request, &result), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.cdbLength, 6);
  EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::LoadLibraryExA), 0u);
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

}  // namespace
