// A Windows 98 machine end to end: the transport opens on the drive letter
// that the registry assigns, and an INQUIRY returns the target's data
// through the emulated ASPI manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "emulator/aspi_manager.h"
#include "emulator/standard_machines.h"
#include "win32/windows_api.h"
#include "scsi/windows/aspi_transport.h"

namespace {

// Builds a machine with two optical drives that share target 2 and LUN 0 and differ only in
// adapter, attaches the transport to E: and sends one INQUIRY. The attach must therefore get
// adapter 1 from the letter, and the command log then shows which device received the block. The
// whole run repeats on a fresh machine for a manager that completes commands at once and for one
// that leaves them pending.
TEST(AspiOn9x, InquiryOnTheRegistrysDriveLetterReturnsTheTargetsData) {
  for (emu::AspiCompletion completion :
       {emu::AspiCompletion::Immediate, emu::AspiCompletion::Pending}) {
    SCOPED_TRACE(completion == emu::AspiCompletion::Pending ? "pending" : "immediate");
    emu::Machine machine;
    emu::MachineScope scope(machine);
    machine.SetWin9x();
    emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
    auto other = std::make_shared<emu::PlainOpticalDrive>();
    other->vendor = "OTHER";
    emu::AddAspiDrive(machine, 'D', other, 0, 2, 0);
    auto drive = std::make_shared<emu::PlainOpticalDrive>();
    drive->vendor = "TAVIK";
    drive->product = "TK930S";
    drive->revision = "0100";
    emu::AddAspiDrive(machine, 'E', drive, 1, 2, 0);
    machine.aspi.completion = completion;

    AspiTransport transport;
    ASSERT_TRUE(transport.AttachDrive('E' - 'A'));
    EXPECT_EQ(transport.Address().adapter, 1);
    EXPECT_EQ(transport.Address().target, 2);
    EXPECT_EQ(transport.Address().lun, 0);
    // The search has already logged commands, so the count is taken after the attach and the
    // INQUIRY must add exactly one.
    const size_t position = machine.log.commands.size();

    std::vector<uint8_t> data(36, 0);
    // Byte 4 is the allocation length: 0x24 is 36, the size of the buffer.
    const uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
    EXPECT_TRUE(transport.Execute(DataInCommand(inquiry, 6, data.data(), 36)).Good());

    const std::vector<uint8_t> standard = drive->InquiryData();
    EXPECT_EQ(data, std::vector<uint8_t>(standard.begin(), standard.begin() + 36));
    ASSERT_EQ(machine.log.commands.size(), position + 1);
    const emu::CommandLogEntry& sent = machine.log.commands.back();
    EXPECT_EQ(sent.transport, "aspi");
    EXPECT_EQ(sent.adapter, 1);
    EXPECT_EQ(sent.target, 2);
    EXPECT_EQ(sent.lun, 0);
    EXPECT_EQ(sent.cdb, std::vector<uint8_t>(inquiry, inquiry + 6));
    EXPECT_EQ(sent.dataLength, 36u);
    EXPECT_EQ(other->commandsSeen, 1u);  // asked once during the search, then never

    // The transport is still alive here, so it has to give up what it holds before the machine is
    // checked for leftovers.
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
}

}  // namespace
