// ReadUsbIdentity: vendor ID, product ID and revision from the first entry
// of a node's hardware ID list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devloc/windows/usb_identity.h"
#include "emulator/machine.h"

namespace {

// Fields as the caller supplies them, prefilled so that untouched bytes show.
struct Fields {
  char vid[kIdentityFieldSize];
  char pid[kIdentityFieldSize];
  char rev[kIdentityFieldSize];
  Fields() {
    // A different letter per field shows a value written to the wrong one. The fill holds no NUL,
    // so the terminator that ExpectField looks for must come from ReadUsbIdentity.
    std::memset(vid, 'v', sizeof vid);
    std::memset(pid, 'p', sizeof pid);
    std::memset(rev, 'r', sizeof rev);
  }
};

// The field holds value and NUL, and nothing behind them was written.
void ExpectField(const char* field, char fill, const std::string& value) {
  // A field carries at most four characters before its NUL, so a longer expected value is a
  // mistake in the test itself.
  ASSERT_LE(value.size(), 4u);
  EXPECT_EQ(std::string(field), value);
  // For "01", bytes 0 to 2 are the text and its NUL, so the check starts at byte 3. For an empty
  // value it starts at byte 1.
  for (size_t i = value.size() + 1; i < kIdentityFieldSize; ++i) {
    EXPECT_EQ(field[i], fill) << "byte " << i;
  }
}

// Reads node's identity into prefilled fields and checks all three.
void ExpectIdentity(uint32_t node, const std::string& vid, const std::string& pid,
                    const std::string& rev) {
  Fields f;
  // A failed read has to end the helper here: the fields would still be all fill, and ExpectField
  // would look for a NUL that is not there.
  ASSERT_TRUE(ReadUsbIdentity(node, f.vid, f.pid, f.rev));
  ExpectField(f.vid, 'v', vid);
  ExpectField(f.pid, 'p', pid);
  ExpectField(f.rev, 'r', rev);
}

// Counterpart of ExpectIdentity for failed reads. It compares byte by byte because untouched
// fields have no terminator and cannot be compared as strings.
void ExpectUntouched(const Fields& f) {
  for (size_t i = 0; i < kIdentityFieldSize; ++i) {
    EXPECT_EQ(f.vid[i], 'v');
    EXPECT_EQ(f.pid[i], 'p');
    EXPECT_EQ(f.rev[i], 'r');
  }
}

// The strings in hardwareIds become the node's list in the same order. An empty vid, pid or rev
// means that the read succeeds and writes an empty string, not that the field stays untouched.
struct IdentityCase {
  const char* name;
  std::vector<std::string> hardwareIds;
  const char* vid;
  const char* pid;
  const char* rev;
};

// Each expected value is the text behind VID_, PID_ or REV_, cut at four characters, with ASCII
// letters in upper case: 3A7C1234 gives 3A7C, and in \xE4z-1 only the z changes. A marker that is
// absent gives an empty field, so the PCI entry with VEN_ and DEV_ still yields its revision.
const IdentityCase kIdentityCases[] = {
    {.name = "Product", .hardwareIds = {"USB\\VID_3A7C&PID_01D6&REV_0100"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "LowerCase", .hardwareIds = {"usb\\vid_3a7c&pid_01d6&rev_0100"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "NoRevision", .hardwareIds = {"USB\\VID_3A7C&PID_01D6"},
     .vid = "3A7C", .pid = "01D6", .rev = ""},
    {.name = "ShortRevision", .hardwareIds = {"USB\\VID_3A7C&PID_01D6&REV_01"},
     .vid = "3A7C", .pid = "01D6", .rev = "01"},
    {.name = "PciDevice", .hardwareIds = {"PCI\\VEN_ABCD&DEV_EF01&REV_10"},
     .vid = "", .pid = "", .rev = "10"},
    // Only the first entry counts.
    {.name = "RevisionOnlyInLaterEntry",
     .hardwareIds = {"USB\\VID_3A7C&PID_01D6", "USB\\VID_3A7C&PID_01D6&REV_0100"},
     .vid = "3A7C", .pid = "01D6", .rev = ""},
    {.name = "LaterEntryIgnored",
     .hardwareIds = {"USB\\CLASS_08", "USB\\VID_3A7C&PID_01D6&REV_0100"},
     .vid = "", .pid = "", .rev = ""},
    {.name = "MarkerEndsTheEntry", .hardwareIds = {"USB\\VID_3A7C&PID_"},
     .vid = "3A7C", .pid = "", .rev = ""},
    {.name = "AtMostFourCharacters", .hardwareIds = {"USB\\VID_3A7C1234&PID_01D6x&REV_010099"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "FirstOccurrence", .hardwareIds = {"USB\\VID_3A7C&PID_01D6&REV_0100&VID_FFFF"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "AnyGroupOrder", .hardwareIds = {"USB\\REV_0100&PID_01D6&VID_3A7C"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "MixedCaseMarkers", .hardwareIds = {"Usb\\Vid_3a7C&pId_01d6&rEv_0100"},
     .vid = "3A7C", .pid = "01D6", .rev = "0100"},
    {.name = "OtherBytesUnchanged", .hardwareIds = {"USB\\VID_\xE4z-1&PID_\xC4\xE4"},
     .vid = "\xE4Z-1", .pid = "\xC4\xE4", .rev = ""},
};

class IdentityTable : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTable, ReadsTheThreeGroups) {
  const IdentityCase& c = GetParam();
  emu::Machine machine;
  emu::MachineScope scope(machine);
  // The device ID is the same for each case and holds no marker, so the expected values can come
  // only from the hardware ID list.
  const uint32_t node = machine.devices.Add(machine.devices.Root(), "USB\\TEST\\1", c.hardwareIds);
  ExpectIdentity(node, c.vid, c.pid, c.rev);
}

INSTANTIATE_TEST_SUITE_P(HardwareIds, IdentityTable, ::testing::ValuesIn(kIdentityCases),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                           // GoogleTest builds the test name from this, so case names must be
                           // unique and consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(ReadUsbIdentity, UnreadablePropertyLeavesTheFieldsUntouched) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const uint32_t noIds = machine.devices.Add(machine.devices.Root(), "USB\\NOIDS\\1");
  // 1,025 bytes: one entry of 1,023 characters with its NUL, and the list's NUL.
  const uint32_t tooLong = machine.devices.Add(
      machine.devices.Root(), "USB\\LONG\\1",
      {"USB\\VID_3A7C&PID_01D6&REV_0100&" + std::string(1023 - 31, 'X')});
  ASSERT_EQ(emu::MultiSz(machine.devices.Find(tooLong)->hardwareIds).size(), 1025u);
  // This list is readable in itself, so the failure has to come from the injected fault.
  const uint32_t faulty =
      machine.devices.Add(machine.devices.Root(), "USB\\FAULTY\\1", {"USB\\VID_3A7C&PID_01D6"});
  const struct {
    const char* name;
    DEVINST node;
  } cases[] = {
      {.name = "node 0", .node = 0},
      {.name = "no such node", .node = 9999},
      {.name = "no hardware IDs", .node = noIds},
      {.name = "list longer than 1,024 bytes", .node = tooLong},
      {.name = "property read fails", .node = faulty},
  };
  // The 5 is the position of the faulty node in the table and counts on one property read per
  // case, node 0 included. Adding or reordering cases means adjusting it.
  machine.faults.Fail(emu::Api::CM_Get_DevNode_Registry_PropertyA, 5);  // the last case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    EXPECT_FALSE(ReadUsbIdentity(c.node, f.vid, f.pid, f.rev));
    ExpectUntouched(f);
  }
}

// Malformed lists are read only as far as the data goes and never past the
// 1,024-byte buffer.
TEST(ReadUsbIdentity, ListWithoutTerminatorIsReadWithinTheBuffer) {
  const std::string head = "USB\\VID_3A7C&PID_01D6&";
  const struct {
    const char* name;
    std::string tail;  // placed at the very end of 1,024 bytes
    const char* rev;
  } cases[] = {
      {.name = "revision cut by the buffer's end", .tail = "REV_12", .rev = "12"},
      {.name = "marker at the buffer's end", .tail = "REV_", .rev = ""},
      {.name = "revision of four at the end", .tail = "REV_0100", .rev = "0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    const uint32_t node = machine.devices.Add(machine.devices.Root(), "USB\\RAW\\1");
    // The head is 22 bytes, so the tail REV_12 gets 996 bytes of filler and fills bytes 1018 to
    // 1023. With no NUL anywhere, the revision can end only where the buffer does.
    std::string bytes = head + std::string(1024 - head.size() - c.tail.size(), 'x') + c.tail;
    ASSERT_EQ(bytes.size(), 1024u);
    // The bytes are set directly because a list given to Add would be laid out with its
    // terminating NULs.
    machine.devices.Find(node)->rawHardwareIdProperty =
        std::vector<uint8_t>(bytes.begin(), bytes.end());
    ExpectIdentity(node, "3A7C", "01D6", c.rev);
  }

  // A short list without any NUL ends with its data.
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const uint32_t node = machine.devices.Add(machine.devices.Root(), "USB\\RAW\\2");
  // These 19 bytes stop in the middle of the product ID, so the field must hold just 01 and
  // nothing from the buffer behind the data.
  const std::string shortList = "USB\\VID_3A7C&PID_01";
  machine.devices.Find(node)->rawHardwareIdProperty =
      std::vector<uint8_t>(shortList.begin(), shortList.end());
  ExpectIdentity(node, "3A7C", "01", "");
}

// The largest list that is still accepted, one byte below the one rejected as too long. The first
// entry has 30 characters, and with three NULs that leaves 991 for the second.
TEST(ReadUsbIdentity, ListOfExactly1024BytesIsRead) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::string first = "USB\\VID_3A7C&PID_01D6&REV_0100";
  // first entry, NUL, second entry, NUL, list NUL = 1,024 bytes.
  const std::string second(1024 - first.size() - 3, 'Y');
  const uint32_t node =
      machine.devices.Add(machine.devices.Root(), "USB\\FULL\\1", {first, second});
  ASSERT_EQ(emu::MultiSz(machine.devices.Find(node)->hardwareIds).size(), 1024u);
  ExpectIdentity(node, "3A7C", "01D6", "0100");
}

}  // namespace
