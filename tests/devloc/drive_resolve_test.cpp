// ResolveUsbParent: from a drive letter's mounted-devices value to the
// drive's device node and its parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devloc/windows/drive_resolve.h"
#include "devloc/windows/usb_identity.h"
#include "emulator/standard_machines.h"
#include "tests/support/devloc_tree.h"

using namespace std::string_literals;
using tk930s_test::kCdRomGuid;
using tk930s_test::PlantWithParent;
using tk930s_test::SetMountedValue;
using tk930s_test::Utf16Bytes;
using tk930s_test::Widen;

namespace {

constexpr DEVINST kUntouched = 0xDEADBEEF;

const std::u16string kGuid = Widen(kCdRomGuid);
const std::string kGuidUpper = "{53F56308-B6BF-11D0-94F2-00A0C91EFB8B}";

struct ResolveCase {
  const char* name;
  const char* rootPath;
  const char* slashedName;
  bool hasValue;
  std::u16string stored;       // the value's code units, stored without a terminator
  std::string match;           // device ID of the node that must be found; empty: none
  std::vector<std::string> decoys;  // device IDs in the tree that must not be found
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

std::vector<ResolveCase> ResolveCases() {
  std::vector<ResolveCase> cases = {
      // The worked examples.
      {"ScsiBus", "E:\\", nullptr, true,
       u"\\??\\SCSI#CdRom&Ven_ABC&Prod_XYZ&Rev_1.00#5&1a2b3c4d&0&000000#" + kGuid,
       "SCSI\\CDROM&VEN_ABC&PROD_XYZ&REV_1.00\\5&1A2B3C4D&0&000000",
       {"SCSI\\CdRom&Ven_ABC&Prod_XYZ&Rev_1.00\\5&1a2b3c4d&0&000000"}},
      {"UsbstorBus", "F:\\", nullptr, true,
       u"\\??\\USBSTOR#CdRom&Ven_A&Prod_B&Rev_2.1#0123456789AB&0#" + kGuid,
       "USBSTOR\\CDROM&VEN_A&PROD_B&REV_2.1\\0123456789AB&0",
       {"USBSTOR\\CdRom&Ven_A&Prod_B&Rev_2.1\\0123456789AB&0",
        "SCSI\\CDROM&VEN_A&PROD_B&REV_2.1\\0123456789AB&0"}},
      {"SecondHashIsSlash", "F:\\", "a/b", true,
       u"\\??\\USBSTOR#CdRom&Ven_A&Prod_DVD#RW&Rev_2.1#12&0#" + kGuid,
       "USBSTOR\\CDROM&VEN_A&PROD_DVD/RW&REV_2.1\\12&0",
       {"USBSTOR\\CDROM&VEN_A&PROD_DVD\\RW&REV_2.1"}},
      // No value: the identifier would be two backslashes; nothing matches.
      {"NoValue", "G:\\", nullptr, false, u"", "", {"\\\\"}},

      // The bus name is the text after the last backslash of field 0.
      {"BusAfterLastBackslash", "E:\\", nullptr, true,
       u"\\??\\ROOT\\USBSTOR#CdRom#12&0#" + kGuid, "USBSTOR\\CDROM\\12&0",
       {"ROOT\\USBSTOR\\CDROM\\12&0"}},
      {"EmptyBusName", "E:\\", nullptr, true, u"\\??\\#CdRom&Ven_A#12&0#" + kGuid,
       "\\CDROM&VEN_A\\12&0", {}},
      // The second '#' as a '/' with only three '#': the last part is the
      // interface GUID.
      {"SecondHashIsSlashThreeHashes", "E:\\", "a/b", true,
       u"\\??\\USBSTOR#CdRom&Ven_A&Prod_DVD#RW&Rev_2.1#" + kGuid,
       "USBSTOR\\CDROM&VEN_A&PROD_DVD/RW&REV_2.1\\" + kGuidUpper,
       {"USBSTOR\\CDROM&VEN_A&PROD_DVD\\RW&REV_2.1"}},
      // Without a GUID the instance field runs to the zeros behind the text.
      {"NoGuid", "E:\\", nullptr, true, u"\\??\\USBSTOR#CdRom#12&0", "USBSTOR\\CDROM\\12&0", {}},
      // A field's text ends at its first NUL; the split goes on.
      {"FieldEndsAtNul", "E:\\", nullptr, true,
       u"\\??\\USBSTOR#CdRom&Ven_A\0xyz\u00C4#12&0#"s + kGuid, "USBSTOR\\CDROM&VEN_A\\12&0",
       {"USBSTOR\\CDROM&VEN_AXYZ\\12&0", "USBSTOR\\CDROM&VEN_A\\"}},
      // Whatever follows the instance field is ignored, non-ASCII included.
      {"TailIgnored", "E:\\", nullptr, true,
       u"\\??\\USBSTOR#CdRom#12&0#" + kGuid + u"#\u00C4\u4E00", "USBSTOR\\CDROM\\12&0", {}},
      // Only the first two characters of the root path name the value.
      {"RootPathWithoutBackslash", "E:", nullptr, true, u"\\??\\USBSTOR#CdRom#12&0#" + kGuid,
       "USBSTOR\\CDROM\\12&0", {}},

      // Outside the expected form: no match.
      {"Field0WithoutBackslash", "E:\\", nullptr, true, u"USBSTOR#CdRom#12&0#" + kGuid, "",
       {"USBSTOR\\CDROM\\12&0", "\\CDROM\\12&0"}},
      // A code unit whose low byte is 'A' must not pass for 'A'.
      {"NonAsciiInDeviceField", "E:\\", nullptr, true,
       u"\\??\\USBSTOR#CdRom&Ven_\u0141#12&0#" + kGuid, "", {"USBSTOR\\CDROM&VEN_A\\12&0"}},
      // A code unit whose low byte is '#' is no separator.
      {"NonAsciiHashAlias", "E:\\", nullptr, true, u"\\??\\USBSTOR\u0123CdRom#12&0#" + kGuid, "",
       {"USBSTOR\\CDROM\\12&0", "USBSTOR#CDROM\\12&0\\" + kGuidUpper}},
      {"NonAsciiInInstanceField", "E:\\", nullptr, true,
       u"\\??\\USBSTOR#CdRom#12&\u00C40#" + kGuid, "", {"USBSTOR\\CDROM\\12&\xC4" "0"}},
  };

  // Field lengths: 127 characters fit, 128 do not.
  const std::string dev127 = "CdRom&" + Repeat('v', 121);
  const std::string dev128 = dev127 + "w";
  cases.push_back({"DeviceField127", "E:\\", nullptr, true,
                   u"\\??\\USBSTOR#" + Widen(dev127) + u"#12&0#" + kGuid,
                   "USBSTOR\\CDROM&" + Repeat('V', 121) + "\\12&0", {}});
  cases.push_back({"DeviceField128", "E:\\", nullptr, true,
                   u"\\??\\USBSTOR#" + Widen(dev128) + u"#12&0#" + kGuid, "",
                   {"USBSTOR\\CDROM&" + Repeat('V', 121) + "W\\12&0",
                    "USBSTOR\\CDROM&" + Repeat('V', 121) + "\\12&0"}});
  cases.push_back({"InstanceField128", "E:\\", nullptr, true,
                   u"\\??\\USBSTOR#CdRom#" + Widen(Repeat('1', 128)) + u"#" + kGuid, "",
                   {"USBSTOR\\CDROM\\" + Repeat('1', 128), "USBSTOR\\CDROM\\" + Repeat('1', 127)}});
  cases.push_back({"BusField128", "E:\\", nullptr, true,
                   u"\\??\\" + Widen(Repeat('B', 124)) + u"#CdRom#12&0#" + kGuid, "",
                   {Repeat('B', 124) + "\\CDROM\\12&0", Repeat('B', 123) + "\\CDROM\\12&0"}});

  // A value of exactly 512 bytes is read whole; its last field runs to the
  // end of the buffer.
  const std::string dev120 = "CdRom&" + Repeat('d', 114);
  const std::string inst123 = Repeat('7', 123);
  cases.push_back({"Value512Bytes", "E:\\", nullptr, true,
                   u"\\??\\USBSTOR#" + Widen(dev120) + u"#" + Widen(inst123),
                   "USBSTOR\\CDROM&" + Repeat('D', 114) + "\\" + inst123, {}});
  // One code unit more is a value longer than the buffer: as if missing.
  cases.push_back({"ValueLongerThan512Bytes", "E:\\", nullptr, true,
                   u"\\??\\USBSTOR#CdRom#12&0#" + kGuid + Widen(Repeat('x', 256)), "",
                   {"USBSTOR\\CDROM\\12&0", "\\\\"}});
  return cases;
}

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, FindsExactlyTheRebuiltIdentifier) {
  const ResolveCase& c = GetParam();
  emu::Machine machine;
  emu::MachineScope scope(machine);
  // Decoys go first, so that a loose comparison would stop at one of them.
  std::vector<tk930s_test::Planted> decoys;
  for (const std::string& id : c.decoys) decoys.push_back(PlantWithParent(machine, id));
  tk930s_test::Planted match;
  if (!c.match.empty()) match = PlantWithParent(machine, c.match);
  if (c.hasValue) SetMountedValue(machine, c.rootPath[0], Utf16Bytes(c.stored));

  DEVINST drive = kUntouched;
  const DEVINST parent = ResolveUsbParent(c.rootPath, c.slashedName, &drive);

  if (c.match.empty()) {
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(drive, kUntouched);
  } else {
    EXPECT_EQ(drive, match.node);
    EXPECT_EQ(parent, match.parent);
  }
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

INSTANTIATE_TEST_SUITE_P(StoredTexts, ResolveTable, ::testing::ValuesIn(ResolveCases()),
                         [](const ::testing::TestParamInfo<ResolveCase>& info) {
                           return std::string(info.param.name);
                         });

// The second '#' stands for a '/' only when the first '/' of the name is
// not its first character.
TEST(ResolveUsbParent, SecondHashIsASlashWhenTheNameHoldsOneAfterItsStart) {
  const struct {
    const char* slashedName;
    bool secondHashIsSlash;
  } names[] = {
      {nullptr, false}, {"", false},    {"abc", false}, {"/abc", false},
      {"/a/b", false},  {"a/bc", true}, {"ab/", true},  {"a//", true},
  };
  for (const auto& h : names) {
    SCOPED_TRACE(h.slashedName != nullptr ? h.slashedName : "(none)");
    emu::Machine machine;
    emu::MachineScope scope(machine);
    const auto plain = PlantWithParent(machine, "USBSTOR\\CDROM&VEN_A&PROD_DVD\\RW&REV_2.1");
    const auto slashed = PlantWithParent(machine, "USBSTOR\\CDROM&VEN_A&PROD_DVD/RW&REV_2.1\\12&0");
    SetMountedValue(machine, 'F',
                    Utf16Bytes(u"\\??\\USBSTOR#CdRom&Ven_A&Prod_DVD#RW&Rev_2.1#12&0#" + kGuid));
    DEVINST drive = kUntouched;
    const DEVINST parent = ResolveUsbParent("F:\\", h.slashedName, &drive);
    const tk930s_test::Planted& expected = h.secondHashIsSlash ? slashed : plain;
    EXPECT_EQ(drive, expected.node);
    EXPECT_EQ(parent, expected.parent);
  }
}

TEST(ResolveUsbParent, ProductAndInternalDriveOfAStandardMachine) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);
  emu::AddInternalOpticalDrive(machine, 'F');

  DEVINST drive = kUntouched;
  const DEVINST usbDevice = ResolveUsbParent("E:\\", nullptr, &drive);
  ASSERT_NE(usbDevice, 0u);
  ASSERT_NE(machine.devices.Find(drive), nullptr);
  EXPECT_EQ(machine.devices.Find(drive)->deviceId.rfind("USBSTOR\\CDROM&VEN_TAVIK", 0), 0u);
  EXPECT_EQ(machine.devices.Find(drive)->parent, usbDevice);
  char vid[kIdentityFieldSize], pid[kIdentityFieldSize], rev[kIdentityFieldSize];
  ASSERT_TRUE(ReadUsbIdentity(usbDevice, vid, pid, rev));
  EXPECT_STREQ(vid, "3A7C");
  EXPECT_STREQ(pid, "01D6");
  EXPECT_STREQ(rev, "0100");

  // The internal drive's parent is its storage controller, not a USB device.
  drive = kUntouched;
  const DEVINST controller = ResolveUsbParent("F:\\", nullptr, &drive);
  ASSERT_NE(controller, 0u);
  ASSERT_NE(machine.devices.Find(drive), nullptr);
  EXPECT_EQ(machine.devices.Find(drive)->deviceId.rfind("SCSI\\CDROM&VEN_OPTIDISK", 0), 0u);
  ASSERT_TRUE(ReadUsbIdentity(controller, vid, pid, rev));
  EXPECT_STREQ(vid, "");
  EXPECT_STREQ(pid, "");
  EXPECT_STREQ(rev, "10");
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

TEST(ResolveUsbParent, NonMatchingCallAfterAMatchReturnsZero) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);  // the product on E:
  DEVINST drive = kUntouched;
  ASSERT_NE(ResolveUsbParent("E:\\", nullptr, &drive), 0u);
  ASSERT_NE(drive, kUntouched);

  // D: has no value; H: has one that names no node.
  SetMountedValue(machine, 'H', Utf16Bytes(u"\\??\\USBSTOR#CdRom&Ven_X#99&0#" + kGuid));
  for (const char* root : {"D:\\", "H:\\"}) {
    SCOPED_TRACE(root);
    drive = kUntouched;
    EXPECT_EQ(ResolveUsbParent(root, nullptr, &drive), 0u);
    EXPECT_EQ(drive, kUntouched);
  }
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

TEST(ResolveUsbParent, RootIsNeverTheDriveNode) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::string rootId = machine.devices.Find(machine.devices.Root())->deviceId;
  ASSERT_EQ(rootId, "HTREE\\ROOT\\0");
  SetMountedValue(machine, 'E', Utf16Bytes(u"\\??\\HTREE#ROOT#0#" + kGuid));
  machine.devices.Add(machine.devices.Root(), "USBSTOR\\CDROM\\12&0");
  DEVINST drive = kUntouched;
  EXPECT_EQ(ResolveUsbParent("E:\\", nullptr, &drive), 0u);
  EXPECT_EQ(drive, kUntouched);

  // A node right below the root has the root as its parent.
  SetMountedValue(machine, 'E', Utf16Bytes(u"\\??\\USBSTOR#CdRom#12&0#" + kGuid));
  EXPECT_EQ(ResolveUsbParent("E:\\", nullptr, &drive), machine.devices.Root());
  EXPECT_EQ(drive, machine.devices.FindByDeviceId("USBSTOR\\CDROM\\12&0"));
}

TEST(ResolveUsbParent, ParentThatCannotBeReadStillWritesTheDriveNode) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);
  DEVINST cdrom = 0;
  ASSERT_NE(ResolveUsbParent("E:\\", nullptr, &cdrom), 0u);
  machine.devices.Find(cdrom)->failParent = true;
  DEVINST drive = kUntouched;
  EXPECT_EQ(ResolveUsbParent("E:\\", nullptr, &drive), 0u);
  EXPECT_EQ(drive, cdrom);
}

TEST(ResolveUsbParent, NodeWhoseDeviceIdCannotBeReadIsSkipped) {
  const std::string id = "USBSTOR\\CDROM\\12&0";
  struct {
    const char* name;
    bool failMatch;  // the matching node's own ID cannot be read
  } cases[] = {{"earlier nodes fail", false}, {"the matching node fails", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    // Earlier in the walk: one node that fails outright, one whose ID does
    // not fit the 256-byte buffer and comes back truncated.
    const auto failing = PlantWithParent(machine, id + "-unreadable");
    machine.devices.Find(failing.node)->failDeviceId = true;
    PlantWithParent(machine, id + Repeat('0', 300));
    const auto match = PlantWithParent(machine, id);
    machine.devices.Find(match.node)->failDeviceId = c.failMatch;
    SetMountedValue(machine, 'E', Utf16Bytes(u"\\??\\USBSTOR#CdRom#12&0#" + kGuid));
    DEVINST drive = kUntouched;
    const DEVINST parent = ResolveUsbParent("E:\\", nullptr, &drive);
    EXPECT_EQ(parent, c.failMatch ? 0u : match.parent);
    EXPECT_EQ(drive, c.failMatch ? kUntouched : match.node);
  }
}

// Failures of the registry and of the configuration manager end in no node.
TEST(ResolveUsbParent, PlatformFailuresGiveNoNode) {
  const struct {
    const char* name;
    emu::Api api;
  } faults[] = {
      {"key does not open", emu::Api::RegOpenKeyExA},
      {"value cannot be read", emu::Api::RegQueryValueExA},
      {"root cannot be located", emu::Api::CM_Locate_DevNodeA},
      {"no device ID can be read", emu::Api::CM_Get_Device_IDA},
      {"no child can be read", emu::Api::CM_Get_Child},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    emu::BuildDefaultMachine(machine);
    machine.faults.FailAlways(f.api);
    DEVINST drive = kUntouched;
    EXPECT_EQ(ResolveUsbParent("E:\\", nullptr, &drive), 0u);
    EXPECT_EQ(drive, kUntouched);
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);
  machine.devices.failLocate = true;
  DEVINST drive = kUntouched;
  EXPECT_EQ(ResolveUsbParent("E:\\", nullptr, &drive), 0u);
  EXPECT_EQ(drive, kUntouched);
  EXPECT_TRUE(CollectDeviceNodes().empty());
}

// The value's registry type is not examined, and value names do not depend
// on the letter's case.
TEST(ResolveUsbParent, ValueOfAnyTypeIsReadAsUtf16) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);
  const emu::RegValue* value =
      machine.registry.Find(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices")
          ->FindValue("\\DosDevices\\E:");
  ASSERT_NE(value, nullptr);
  machine.registry.Create(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices")
      .SetValue("\\DosDevices\\E:", 1 /* REG_SZ */, value->data);
  DEVINST drive = kUntouched;
  EXPECT_NE(ResolveUsbParent("e:\\", nullptr, &drive), 0u);
  EXPECT_NE(drive, kUntouched);
}

}  // namespace
