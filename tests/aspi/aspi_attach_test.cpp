// Binding AspiTransport to a drive letter: the registry search, the
// host adapter search with its identity comparison, and every way that
// AttachDrive fails, each ending with nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "emulator/aspi_manager.h"
#include "emulator/standard_machines.h"
#include "win32/windows_api.h"
#include "scsi/windows/aspi_transport.h"
#include "tests/support/aspi_rig.h"

namespace {

using tk930s_test::AddConfigEntry;
using tk930s_test::AddEnumEntry;
using tk930s_test::AspiRig;
using tk930s_test::ExpectBlockEventAndLibraryOnly;
using tk930s_test::AspiTestTarget;
using tk930s_test::EnumEntry;

// Puts drives and registry entries into an emulated Windows machine and checks which target
// AspiTransport::AttachDrive binds to, or that a failed attach leaves nothing behind.
// AddHandWrittenDrive places a target on adapter 0 and writes the registry entries that lead to
// it; AttachAndRelease attaches, copies the address, releases and checks for leftovers. The
// registry tests vary the entries and the adapter tests vary what answers the INQUIRY, while the
// attach tests hold the transport themselves to see its state between calls. Faults and adapters
// belong to the rig's machine and must be set before the attach they are to affect.
const char kDriveKey[] = "SCSI\\TAVIK___TK930S__________0100\\PCI&VEN_ABCD&DEV_0003&000000";

// The texts carry the blanks of the INQUIRY fields, 8 + 16 + 4 = 28 characters, because the search
// compares them joined together and without padding them itself.
EnumEntry TavikEntry(const std::string& letter = "E") {
  EnumEntry entry;
  entry.letter = letter;
  entry.manufacturer = "TAVIK   ";
  entry.productId = "TK930S          ";
  entry.revisionLevel = "0100";
  return entry;
}

// A target on adapter 0 at the given address, and the registry entry for it
// written by hand.
std::shared_ptr<AspiTestTarget> AddHandWrittenDrive(AspiRig& rig, const std::string& entryName,
                                                    const std::string& hardwareKey,
                                                    const EnumEntry& values, uint8_t targetId = 0,
                                                    uint8_t lun = 0) {
  auto drive = std::make_shared<AspiTestTarget>("TAVIK", "TK930S", "0100");
  // A second call on the same rig adds its target to the existing adapter 0, so two drives can
  // stand side by side there.
  if (rig.machine.aspi.adapters.empty()) rig.machine.aspi.adapters.emplace_back();
  rig.machine.aspi.adapters[0].targets[{targetId, lun}] = drive;
  // The configuration entry gives only the name of the hardware key; the letter, the identity and
  // the address are read from the Enum key of that name, so both calls must use the same
  // hardwareKey.
  AddConfigEntry(rig.machine, entryName, &hardwareKey);
  AddEnumEntry(rig.machine, hardwareKey, values);
  return drive;
}

// The address fields start at 0xEE because 0 is a valid adapter, target and LUN: a field that was
// not filled in cannot pass for a real address.
struct Attached {
  int answer = 0;
  uint8_t adapter = 0xEE;
  uint8_t target = 0xEE;
  uint8_t lun = 0xEE;
};

// Each caller also gets a leak check here, whether the attach succeeded or failed. The address is
// copied before Release, while the transport is still bound.
Attached AttachAndRelease(AspiRig& rig, uint32_t driveIndex) {
  AspiTransport transport;
  Attached out;
  out.answer = transport.AttachDrive(driveIndex) ? 1 : 0;
  if (out.answer == 1) {
    out.adapter = transport.Address().adapter;
    out.target = transport.Address().target;
    out.lun = transport.Address().lun;
  }
  transport.Release();
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  return out;
}

// The value must be exactly the one letter, with or without its terminator. "E" is accepted as one
// bare byte, while "EF" fills the two-byte buffer without a terminator and must not be cut down to
// "E".
TEST(AspiRegistrySearch, DriveLetterValueMustBeOneUpperCaseLetter) {
  struct Case {
    std::string stored;  // the value's bytes, terminator included when present
    bool matches;
  };
  // The explicit lengths keep the zero byte in the stored value; a std::string built from the
  // literal alone would end before it.
  const Case cases[] = {
      {std::string("E\0", 2), true},
      {"E", true},  // stored without its terminator
      {std::string("EF\0", 3), false},
      {"EF", false},  // fills the two-byte buffer exactly
      {std::string("e\0", 2), false},
      {std::string("D\0", 2), false},
      {std::string("\0", 1), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value of " << c.stored.size() << " bytes: " << c.stored);
    AspiRig rig;
    AddHandWrittenDrive(rig, "C29A0001", kDriveKey, TavikEntry());
    // This has to follow AddHandWrittenDrive, which has already written a proper "E" under the
    // same key; the raw bytes replace it.
    tk930s_test::SetRawText(rig.machine, emu::RegRoot::LocalMachine,
                         std::string("Enum\\") + kDriveKey, "CurrentDriveLetterAssignment",
                         c.stored);
    // Drive indexes count from A: as 0, so 4 is E:.
    const Attached attached = AttachAndRelease(rig, 4);
    EXPECT_EQ(attached.answer, c.matches ? 1 : 0);
    // Without a matching letter no host adapter is asked.
    EXPECT_EQ(rig.machine.aspi.supportInfoCalls, c.matches ? 1u : 0u);
    // The one command of a matching case is the INQUIRY that confirms the identity.
    EXPECT_EQ(rig.machine.log.commands.size(), c.matches ? 1u : 0u);
  }
}

// The key must contain "SCSI\" in capitals, backslash included: "SCSIADAPTER\" fails for want of
// the backslash after the I, and "scsi\" because case counts.
TEST(AspiRegistrySearch, OnlyHardwareKeysNamingScsiDevicesAreSearched) {
  struct Case {
    std::string hardwareKey;
    bool searched;
  };
  const Case cases[] = {
      {kDriveKey, true},
      {"MF\\CHILD0000\\SCSI\\TAVIK", true},  // "SCSI\" anywhere in the key
      {"ESDI\\TAVIK\\0", false},
      {"scsi\\TAVIK\\0", false},
      {"SCSIADAPTER\\TAVIK\\0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardwareKey);
    AspiRig rig;
    AddHandWrittenDrive(rig, "C29A0001", c.hardwareKey, TavikEntry());
    EXPECT_EQ(AttachAndRelease(rig, 4).answer, c.searched ? 1 : 0);
  }
}

TEST(AspiRegistrySearch, EntriesWithoutAKeyToFollowAreSkipped) {
  AspiRig rig;
  AddConfigEntry(rig.machine, "C29A0001", nullptr);  // no HardWareKey value
  const std::string dangling = "SCSI\\GONE\\0";     // no Enum key of that name
  AddConfigEntry(rig.machine, "C29A0002", &dangling);
  EnumEntry values = TavikEntry();
  // The registry holds the address as text, "5" and "1", and the target is placed at the same
  // numbers below. Values other than 0 show that the address came from this third entry.
  values.targetId = "5";
  values.lun = "1";
  AddHandWrittenDrive(rig, "C29A0003", kDriveKey, values, 5, 1);
  const Attached attached = AttachAndRelease(rig, 4);
  EXPECT_EQ(attached.answer, 1);
  EXPECT_EQ(attached.adapter, 0);
  EXPECT_EQ(attached.target, 5);
  EXPECT_EQ(attached.lun, 1);
}

// Both entries claim E: and both drives carry the right identity, so a search that went on after a
// failed confirmation would bind to the second drive, which is not the one the registry names
// first.
TEST(AspiRegistrySearch, FirstEntryClaimingTheLetterIsTheOnlyOneTried) {
  for (bool firstConfirmed : {true, false}) {
    SCOPED_TRACE(firstConfirmed ? "first entry confirmed" : "first entry not confirmed");
    AspiRig rig;
    EnumEntry first = TavikEntry();
    first.targetId = "1";
    EnumEntry second = TavikEntry();
    second.targetId = "2";
    auto firstDrive = AddHandWrittenDrive(rig, "C29A0001", "SCSI\\FIRST\\0", first, 1);
    AddHandWrittenDrive(rig, "C29A0002", "SCSI\\SECOND\\0", second, 2);
    // Byte 8 is the first character of the vendor name, so the drive now answers "XAVIK" while its
    // registry entry still says "TAVIK".
    if (!firstConfirmed) firstDrive->inquiry[8] = 'X';

    const Attached attached = AttachAndRelease(rig, 4);
    EXPECT_EQ(attached.answer, firstConfirmed ? 1 : 0);
    if (firstConfirmed) {
      EXPECT_EQ(attached.target, 1);
    }
    // One command in both rounds, sent to target 1, shows that the second entry's drive was not
    // asked even when the first failed.
    ASSERT_EQ(rig.machine.log.commands.size(), 1u);
    EXPECT_EQ(rig.machine.log.commands[0].target, 1);
  }
}

TEST(AspiRegistrySearch, AnEntryThatCannotBeListedEndsTheSearch) {
  // Skipping the first entry would let the second claim the letter.
  AspiRig rig;
  EnumEntry first = TavikEntry();
  first.targetId = "1";
  EnumEntry second = TavikEntry();
  second.targetId = "2";
  AddHandWrittenDrive(rig, "C29A0001", "SCSI\\FIRST\\0", first, 1);
  AddHandWrittenDrive(rig, "C29A0002", "SCSI\\SECOND\\0", second, 2);
  // The first heap allocation of an attach is the copy of an entry's hardware key, so the failure
  // hits while the first entry is being listed.
  rig.machine.faults.Fail(emu::Api::HeapAlloc, 1);
  EXPECT_EQ(AttachAndRelease(rig, 4).answer, 0);
  EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
}

TEST(AspiAdapterSearch, NoHostAdapterMeansNoCommand) {
  AspiRig rig;
  AddHandWrittenDrive(rig, "C29A0001", kDriveKey, TavikEntry());
  // The registry still names a drive for E:, so the search gets as far as asking the manager for
  // its adapter count and stops there.
  rig.machine.aspi.adapters.clear();
  EXPECT_EQ(AttachAndRelease(rig, 4).answer, 0);
  EXPECT_EQ(rig.machine.aspi.supportInfoCalls, 1u);
  EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
  EXPECT_TRUE(rig.machine.log.commands.empty());
}

TEST(AspiAdapterSearch, AdaptersAreAskedInOrderUntilOneConfirms) {
  AspiRig rig;
  // The count is the low byte of the returned value and the rest is set here to be ignored.
  // Reading the whole value as a count would give a huge number of adapters.
  rig.machine.aspi.supportInfoHigh = 0x12345600;  // only the low byte counts adapters
  rig.AddDrive('D', 0, 2, 0, "OTHER", "CD-ROM", "1.0");  // same address, other identity
  rig.AddDrive('E', 2, 2, 0);
  rig.AddDrive('F', 3, 2, 0);  // same identity on a later adapter
  rig.machine.aspi.adapters.emplace_back();  // adapter 4, empty
  const Attached attached = AttachAndRelease(rig, 4);
  EXPECT_EQ(attached.answer, 1);
  EXPECT_EQ(attached.adapter, 2);
  EXPECT_EQ(attached.target, 2);
  std::vector<uint8_t> asked;
  for (const emu::CommandLogEntry& sent : rig.machine.log.commands) {
    asked.push_back(sent.adapter);
    // An INQUIRY for 0x24 = 36 bytes: 8 bytes of header and the 28 identity characters that are
    // compared.
    EXPECT_EQ(sent.cdb, (std::vector<uint8_t>{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
    EXPECT_EQ(sent.dir, emu::DataDir::In);
    EXPECT_EQ(sent.dataLength, 36u);
  }
  EXPECT_EQ(asked, (std::vector<uint8_t>{0, 2}));
  // Adapters 0, 1 and 2 were each sent an INQUIRY, but the log holds only commands that reached a
  // device, hence 0 and 2. Adapter 3 was not asked because 2 had confirmed.
  EXPECT_EQ(rig.machine.aspi.commandsSent, 3u);  // adapter 1 has no device there
}

// The three registry texts are joined and compared with the INQUIRY bytes up to 28 characters, a
// zero byte ending either text. With an empty revision the registry text is 24 characters long: it
// equals data that is zero from there on, but not data that continues with "0100". Unpadded texts
// join to "TAVIKTK930S0100" and differ at the sixth character.
TEST(AspiAdapterSearch, IdentityIsComparedAsTextOfAtMost28Characters) {
  struct Case {
    const char* name;
    std::string manufacturer, product, revision;
    std::string inquiry;  // bytes 8 to 35 of the INQUIRY data
    bool matches;
  };
  const std::string full("TAVIK   TK930S          0100", 28);
  const Case cases[] = {
      {"all 28 equal", "TAVIK   ", "TK930S          ", "0100", full, true},
      {"24 characters, zero after them", "TAVIK   ", "TK930S          ", "",
       std::string("TAVIK   TK930S          \0\0\0\0", 28), true},
      {"24 characters, revision after them", "TAVIK   ", "TK930S          ", "", full, false},
      {"27 characters, zero after them", "TAVIK   ", "TK930S          ", "010",
       std::string("TAVIK   TK930S          010\0", 28), true},
      {"27 characters, one more after them", "TAVIK   ", "TK930S          ", "010", full, false},
      {"longer than 28, first 28 equal", "TAVIK   ", "TK930S          ", "0100 EXTRA", full, true},
      {"last character differs", "TAVIK   ", "TK930S          ", "0101", full, false},
      {"unpadded texts", "TAVIK", "TK930S", "0100", full, false},
      {"case differs", "Tavik   ", "TK930S          ", "0100", full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspiRig rig;
    EnumEntry values = TavikEntry();
    values.manufacturer = c.manufacturer;
    values.productId = c.product;
    values.revisionLevel = c.revision;
    auto drive = AddHandWrittenDrive(rig, "C29A0001", kDriveKey, values);
    // Only the 28 identity bytes are replaced; the 8 header bytes stay as the target was built.
    std::copy(c.inquiry.begin(), c.inquiry.end(), drive->inquiry.begin() + 8);
    EXPECT_EQ(AttachAndRelease(rig, 4).answer, c.matches ? 1 : 0);
  }
}

TEST(AspiAttach, DriveIndexAbove25ChangesNothing) {
  AspiRig rig;
  rig.AddDrive('E', 0, 0, 0);
  AspiTransport transport;
  EXPECT_FALSE(transport.AttachDrive(26));
  // The index is checked before anything is created, so no event was even requested.
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::CreateEventA), 0u);
  ASSERT_TRUE(transport.AttachDrive(4));
  const HANDLE event = transport.CompletionEvent();
  // A refused index must not drop the attachment already in place: the letter and event stay, and
  // the command below still gets through.
  EXPECT_FALSE(transport.AttachDrive(26));
  EXPECT_EQ(transport.DriveIndex(), 4);
  EXPECT_EQ(transport.CompletionEvent(), event);
  EXPECT_TRUE(transport.Execute(NoDataCommand(std::vector<uint8_t>(6, 0).data(), 6)).Good());
  transport.Release();
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

// The drives differ in adapter and target, so an address left over from D: would show. Attaching
// again without a Release in between must also give up the first attachment's resources.
TEST(AspiAttach, SecondAttachmentLeavesNothingOfTheFirst) {
  AspiRig rig;
  rig.AddDrive('D', 0, 1, 0, "OTHER", "CD-ROM", "1.0");
  rig.AddDrive('E', 1, 4, 0);
  AspiTransport transport;
  ASSERT_TRUE(transport.AttachDrive(3));
  EXPECT_EQ(transport.Address().target, 1);
  ASSERT_TRUE(transport.AttachDrive(4));
  EXPECT_EQ(transport.Address().adapter, 1);
  EXPECT_EQ(transport.Address().target, 4);
  ExpectBlockEventAndLibraryOnly(rig.machine);
  transport.Release();
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

// Each case stops AttachDrive at a different step and expects the state of a transport that was
// never attached. The number given to Fail picks which call of that function fails, so it depends
// on the order of calls in AttachDrive: VirtualAlloc 1 is the request block and 2 the INQUIRY
// buffer. A call added in between shifts these numbers.
TEST(AspiAttach, EveryFailureReleasesEverything) {
  struct Case {
    const char* name;
    bool installManager;
    std::function<void(AspiRig&, std::shared_ptr<AspiTestTarget>&)> setup;
    uint64_t inquiries;
  };
  using emu::Api;
  const Case cases[] = {
      {"event", true, [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::CreateEventA, 1); }, 0},
      {"system directory", true,
       [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::GetSystemDirectoryA, 1); }, 0},
      {"library load", true, [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::LoadLibraryExA, 1); },
       0},
      {"no library", false, [](AspiRig&, auto&) {}, 0},
      {"request block", true, [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::VirtualAlloc, 1); },
       0},
      {"entry point lookup", true,
       [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::GetProcAddress, 2); }, 0},
      {"library without GetASPI32SupportInfo", false,
       [](AspiRig& r, auto&) {
         // The case starts without a manager, so the library installed here, after the export is
         // switched off, is the one that gets loaded.
         r.machine.aspi.exportSupportInfo = false;
         emu::InstallAspiLibrary(r.machine, tk930s_test::SystemLibraryPath(r.machine));
       },
       0},
      {"library without SendASPI32Command", false,
       [](AspiRig& r, auto&) {
         r.machine.aspi.exportSendCommand = false;
         emu::InstallAspiLibrary(r.machine, tk930s_test::SystemLibraryPath(r.machine));
       },
       0},
      {"no registry key", true,
       [](AspiRig& r, auto&) {
         r.machine.registry.Root(emu::RegRoot::DynData).subkeys.clear();
       },
       0},
      {"Config Manager key does not open", true,
       [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::RegOpenKeyExA, 1); }, 0},
      {"Enum key does not open", true,
       [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::RegOpenKeyExA, 3); }, 0},
      {"hardware key copy", true, [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::HeapAlloc, 1); },
       0},
      {"letter not in the registry", true,
       [](AspiRig& r, std::shared_ptr<AspiTestTarget>& d) {
         // The drive and its entry stay, but the letter becomes F, so nothing claims E: and no
         // INQUIRY is sent.
         r.machine.registry.SetString(emu::RegRoot::LocalMachine,
                                      "Enum\\" + emu::AspiHardwareKey(*d, 0, 0, 0),
                                      "CurrentDriveLetterAssignment", "F");
       },
       0},
      {"no adapter confirms", true,
       [](AspiRig&, std::shared_ptr<AspiTestTarget>& d) { d->inquiry[8] = 'X'; }, 1},
      {"INQUIRY buffer", true, [](AspiRig& r, auto&) { r.machine.faults.Fail(Api::VirtualAlloc, 2); },
       0},
      {"no host adapter", true, [](AspiRig& r, auto&) { r.machine.aspi.adapters.clear(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspiRig rig(c.installManager);
    auto drive = rig.AddDrive('E', 0, 0, 0);
    // Setup comes after AddDrive because some cases alter the drive, its registry entry or the
    // adapter list, which must exist by then.
    c.setup(rig, drive);
    AspiTransport transport;
    EXPECT_FALSE(transport.AttachDrive(4));
    EXPECT_EQ(transport.DriveIndex(), -1);
    EXPECT_EQ(transport.CompletionEvent(), nullptr);
    EXPECT_EQ(transport.Library(), nullptr);
    EXPECT_EQ(transport.RequestBlock(), nullptr);
    EXPECT_EQ(transport.SupportInfoEntry(), nullptr);
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
    EXPECT_EQ(rig.machine.log.commands.size(), c.inquiries);
  }
}

TEST(AspiAttach, SearchThatTimesOutLeavesOnlyTheHeldBlockAlone) {
  AspiRig rig;
  auto drive = rig.AddDrive('E', 0, 0, 0);
  // Set before the attach, so the search's own INQUIRY is the command that never completes.
  rig.machine.aspi.completion = emu::AspiCompletion::Never;
  AspiTransport transport;
  EXPECT_FALSE(transport.AttachDrive(4));
  // The emulated clock shows the whole wait, 300000 ms or five minutes, spent once.
  EXPECT_EQ(rig.machine.clockMs, 300000u);
  EXPECT_EQ(transport.RequestBlock(), nullptr);
  // The request block (with the transport's data buffer), the event and the
  // library stay with the manager, which may still complete the INQUIRY; the
  // search's own INQUIRY buffer, which the manager never had, is given back.
  ExpectBlockEventAndLibraryOnly(rig.machine);
  emu::FinishHeldAspiCommands(rig.machine);
  EXPECT_EQ(rig.machine.aspi.completionsIntoFreedBlocks, 0u);
  EXPECT_EQ(rig.machine.aspi.signalsToClosedEvents, 0u);
  EXPECT_EQ(rig.machine.log.commands.size(), 1u);
  // The transport has let go of its pointers to these resources, so the test has to give them back
  // itself.
  rig.FreeLeftovers();
}

}  // namespace
