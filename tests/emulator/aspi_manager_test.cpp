// The emulated ASPI manager, called through its exports as any caller would:
// adapter count, addressing errors, what a completed block holds, and the
// three ways a command completes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/aspi_manager.h"
#include "win32/windows_api.h"
#include "tests/support/aspi_rig.h"

namespace {

using tk930s_test::AspiRig;

// The constructor loads the library, SetUp resolves the exports, and each test then fills the one
// shared block and sends it. The rig is declared first, so it is built before the other members
// and destroyed after them.
class AspiManager : public ::testing::Test {
 protected:
  AspiManager() {
    // The drive sits on adapter 1, which leaves adapter 0 present but with nothing at target 4,
    // LUN 2. The addressing cases depend on that.
    drive = rig.AddDrive('E', 1, 4, 2);
    module = LoadLibraryExA(tk930s_test::SystemLibraryPath(rig.machine).c_str(), nullptr, 0);
  }

  void SetUp() override {
    // Checked here and not in the constructor because the ASSERT macros return from the function
    // they are in, which a constructor does not allow.
    ASSERT_NE(module, nullptr);
    // The step through void (*)(void) keeps compilers that check function pointer casts from
    // warning about the unrelated signature.
    supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "GetASPI32SupportInfo")));
    send = reinterpret_cast<SendASPI32CommandFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "SendASPI32Command")));
    ASSERT_NE(supportInfo, nullptr);
    ASSERT_NE(send, nullptr);
    // Auto-reset and initially unsignalled: one completion satisfies exactly one successful wait.
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Allocated through the emulated VirtualAlloc so that the machine tracks the block; the late
    // completion test needs it to know when the block has been freed.
    block = static_cast<SRB_ExecSCSICmd*>(
        VirtualAlloc(nullptr, sizeof(SRB_ExecSCSICmd), MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
  }

  void TearDown() override {
    // The block is null if an assertion in SetUp stopped before the allocation, since TearDown
    // still runs then. All releases come before the leftover check, which would otherwise report
    // them.
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
    CloseHandle(event);
    FreeLibrary(module);
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }

  // TEST UNIT READY to adapter 1, target 4, LUN 2 with event notification.
  void Fill(uint8_t adapter = 1, uint8_t target = 4, uint8_t lun = 2) {
    // Clears the CDB, status and sense bytes left by an earlier command, so a test that wants
    // another flag or length must set it after Fill. The zeroed CDB is itself the command: opcode
    // 0 is TEST UNIT READY.
    std::memset(block, 0, sizeof *block);
    block->SRB_Cmd = SC_EXEC_SCSI_CMD;
    block->SRB_HaId = adapter;
    block->SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    block->SRB_Target = target;
    block->SRB_Lun = lun;
    block->SRB_SenseLen = 18;
    block->SRB_CDBLen = 6;
    block->SRB_PostProc = event;
  }

  // Polls with a zero timeout. A true result also resets the event, so a second call without a new
  // completion returns false.
  bool Signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

  AspiRig rig;
  std::shared_ptr<tk930s_test::AspiTestTarget> drive;
  HMODULE module = nullptr;
  GetASPI32SupportInfoFn supportInfo = nullptr;
  SendASPI32CommandFn send = nullptr;
  HANDLE event = nullptr;
  SRB_ExecSCSICmd* block = nullptr;
};

TEST_F(AspiManager, SupportInfoCarriesTheAdapterCountInItsLowByte) {
  // The low byte 0xFF is there to be replaced: with two adapters, 0x00ABCDFF must come back as
  // 0x00ABCD02, the upper bytes unchanged.
  rig.machine.aspi.supportInfoHigh = 0x00ABCDFF;
  EXPECT_EQ(supportInfo(), 0x00ABCD02u);
  // The library is already loaded, so this also shows that the count is taken at the call and not
  // fixed at load time.
  rig.machine.aspi.adapters.clear();
  EXPECT_EQ(supportInfo() & 0xFFu, 0u);
}

TEST_F(AspiManager, AddressingErrorsReachNoTarget) {
  struct Case {
    uint8_t cmd;
    uint8_t adapter, target, lun;
    uint8_t status;
  };
  // Adapters 0 and 1 exist, so 2 is the first invalid number. The next two rows miss the drive by
  // adapter and by LUN; the last has the right address but an unsupported command byte.
  const Case cases[] = {
      {SC_EXEC_SCSI_CMD, 2, 4, 2, SS_INVALID_HA},
      {SC_EXEC_SCSI_CMD, 0, 4, 2, SS_NO_DEVICE},
      {SC_EXEC_SCSI_CMD, 1, 4, 0, SS_NO_DEVICE},
      {0x05, 1, 4, 2, emu::kAspiInvalidSrb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.adapter) << ":" << int(c.target) << ":" << int(c.lun));
    Fill(c.adapter, c.target, c.lun);
    block->SRB_Cmd = c.cmd;
    EXPECT_EQ(send(block), c.status);
    // The caller may read either the return value or the block, so both must carry the error.
    EXPECT_EQ(block->SRB_Status, c.status);
  }
  EXPECT_TRUE(rig.machine.log.commands.empty());
  EXPECT_EQ(drive->commandsSeen, 0u);
}

TEST_F(AspiManager, CompletedBlockHoldsStatusAndAtMostTheWantedSense) {
  drive->status = emu::kStatusCheckCondition;
  drive->sense = emu::MakeSense(0x06, 0x29, 0x01);
  Fill();
  // Shorter than the sense data the drive holds: bytes 0 to 3 must be copied, and from byte 4 on
  // the 0xEE filler must survive.
  block->SRB_SenseLen = 4;
  std::memset(block->SenseArea, 0xEE, sizeof block->SenseArea);
  EXPECT_EQ(send(block), SS_ERR);
  EXPECT_EQ(block->SRB_TargStat, emu::kStatusCheckCondition);
  // The adapter did its part and the target reported the error, so only the target status is set.
  EXPECT_EQ(block->SRB_HaStat, 0);
  EXPECT_EQ(0, std::memcmp(block->SenseArea, drive->sense.data(), 4));
  for (size_t i = 4; i < sizeof block->SenseArea; ++i) EXPECT_EQ(block->SenseArea[i], 0xEE) << i;
  // A failed command signals its event too; a caller waiting on it would otherwise hang.
  EXPECT_TRUE(Signalled());

  ASSERT_EQ(rig.machine.log.commands.size(), 1u);
  const emu::CommandLogEntry& sent = rig.machine.log.commands[0];
  EXPECT_EQ(sent.transport, "aspi");
  EXPECT_EQ(sent.adapter, 1);
  EXPECT_EQ(sent.target, 4);
  EXPECT_EQ(sent.lun, 2);
  // Six bytes, as SRB_CDBLen says, not the whole CDB field of the block.
  EXPECT_EQ(sent.cdb, std::vector<uint8_t>(6, 0));

  drive->status = emu::kStatusGood;
  Fill();
  EXPECT_EQ(send(block), SS_COMP);
  EXPECT_EQ(block->SRB_TargStat, 0);

  // Now the command never reaches the drive, so the failure shows in the adapter status and the
  // target status stays 0.
  drive->faults.failDelivery = true;
  Fill();
  EXPECT_EQ(send(block), SS_ERR);
  EXPECT_EQ(block->SRB_HaStat, emu::kAspiHaStatSelectionTimeout);
  EXPECT_EQ(block->SRB_TargStat, 0);
}

TEST_F(AspiManager, WithoutEventNotificationNothingIsSignalled) {
  Fill();
  // SRB_PostProc still holds the event handle; the missing flag alone must keep it from being
  // signalled.
  block->SRB_Flags = SRB_DIR_IN;
  EXPECT_EQ(send(block), SS_COMP);
  EXPECT_FALSE(Signalled());
}

TEST_F(AspiManager, PendingCommandCompletesWhileTheCallerWaits) {
  rig.machine.aspi.completion = emu::AspiCompletion::Pending;
  Fill();
  EXPECT_EQ(send(block), SS_PENDING);
  EXPECT_EQ(block->SRB_Status, SS_PENDING);
  // Nothing has been delivered yet: the wait below is what carries the command out.
  EXPECT_TRUE(rig.machine.log.commands.empty());
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(block->SRB_Status, SS_COMP);
  EXPECT_EQ(rig.machine.log.commands.size(), 1u);
  // The completion ends the wait at once, so none of the 1000 ms passes on the virtual clock.
  EXPECT_EQ(rig.machine.clockMs, 0u);
}

TEST_F(AspiManager, NeverCompletingCommandEndsOnlyTheBoundedWait) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  Fill();
  EXPECT_EQ(send(block), SS_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  // With nothing to end it, the wait uses up its whole timeout in virtual time.
  EXPECT_EQ(rig.machine.clockMs, 5000u);
  EXPECT_EQ(block->SRB_Status, SS_PENDING);
  // The command is still held after the timeout, and completing it now updates the block and
  // signals the event as usual.
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(block->SRB_Status, SS_COMP);
  EXPECT_TRUE(Signalled());
}

TEST_F(AspiManager, LateCompletionNoticesAFreedBlockAndAClosedEvent) {
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  Fill();
  EXPECT_EQ(send(block), SS_PENDING);
  VirtualFree(block, 0, MEM_RELEASE);
  // Keeps TearDown from freeing the block a second time if the test stops before the new
  // allocation.
  block = nullptr;
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 1u);

  block = static_cast<SRB_ExecSCSICmd*>(
      VirtualAlloc(nullptr, sizeof(SRB_ExecSCSICmd), MEM_COMMIT, PAGE_READWRITE));
  Fill();
  EXPECT_EQ(send(block), SS_PENDING);
  // Closed while the command is still held. The new event gives TearDown a handle to close, and
  // shows that the late signal does not land on a replacement.
  CloseHandle(event);
  event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.signalsToClosedEvents, 1u);
  EXPECT_FALSE(Signalled());
}

TEST(AspiManagerLibrary, ExportsFollowTheInstallFlags) {
  struct Case {
    bool supportInfo, sendCommand;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    // A new machine for each case, outside the fixture, because the export flags have to be set
    // before the library is installed.
    AspiRig rig(false);
    rig.machine.aspi.exportSupportInfo = c.supportInfo;
    rig.machine.aspi.exportSendCommand = c.sendCommand;
    emu::InstallAspiLibrary(rig.machine, tk930s_test::SystemLibraryPath(rig.machine));
    HMODULE module = LoadLibraryExA(tk930s_test::SystemLibraryPath(rig.machine).c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "GetASPI32SupportInfo") != nullptr, c.supportInfo);
    EXPECT_EQ(GetProcAddress(module, "SendASPI32Command") != nullptr, c.sendCommand);
    // Each case has exactly one missing export. In the second case the failed lookup comes first,
    // so the successful one after it must leave the error code alone.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(module);
  }
}

}  // namespace
