// The product scan: which drive letters are examined, which drive is the
// product, and what happens when none is.
#include <functional>

#include "tests/app/updater_fixture.h"

namespace tk930s_test {
namespace {

// The complete console output of a run without a product; the tests compare for equality, so
// nothing else may be printed before or after it.
const char kNoProduct[] = "Applicable products could not be found.\n";

// A machine to build and what the scan must make of it. The number of letters examined shows where
// the scan stopped, which the output alone would not tell.
struct ScanCase {
  const char* name;
  std::function<void(emu::Machine&)> build;
  char product;              // the letter that must be processed, 0 for none
  // D to Z makes 23 letters, the count when nothing matches or the match is on Z. A product on E
  // gives 2, for D and E, because the scan stops at the first match.
  uint64_t driveTypeCalls;   // letters examined
};

class ScanTest : public UpdaterRunTest, public ::testing::WithParamInterface<ScanCase> {};

// Uses Report mode, which asks no questions, so any dialog that appears comes from the scan having
// found nothing.
TEST_P(ScanTest, ProcessesOnlyTheFirstProductFromD) {
  const ScanCase& row = GetParam();
  row.build(machine);
  const std::string out = Run(RunMode::Report);
  EXPECT_EQ(machine.faults.Calls(emu::Api::GetDriveTypeA), row.driveTypeCalls);
  if (row.product == 0) {
    EXPECT_EQ(out, kNoProduct);
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"no-drive 0x30 1"});
    // Drives are told apart without sending them a command, so a drive that is not the product
    // must see no traffic.
    EXPECT_TRUE(machine.log.commands.empty());
    return;
  }
  // Only the start of the output is compared; rfind with position 0 is a prefix test. The lines
  // after it depend on the hardware ID and the drive's data.
  EXPECT_EQ(out.rfind("USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n", 0), 0u) << out;
  EXPECT_TRUE(Dialogs().empty());
  // Without this check the loop below would pass on an empty log and prove nothing.
  ASSERT_FALSE(machine.log.commands.empty());
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    EXPECT_EQ(entry.drive, row.product) << "a command reached another drive";
  }
}

// Attaches a drive that equals the product in everything but its hardware IDs, so the outcome of a
// row hangs on the IDs alone.
std::shared_ptr<emu::Tk930sBridge> ProductWithIds(emu::Machine& m, char letter,
                                                   std::vector<std::string> ids) {
  emu::UsbDrivePlan plan = emu::ProductDrivePlan(letter);
  plan.usbHardwareIds = std::move(ids);
  auto bridge = std::make_shared<emu::Tk930sBridge>();
  emu::AddUsbOpticalDrive(m, plan, bridge);
  return bridge;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanTest,
    ::testing::Values(
        ScanCase{.name = "NoDriveLettersAtAll",
                 .build = [](emu::Machine&) {},
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "ProductOnCIsNeverExamined",
                 .build = [](emu::Machine& m) { emu::AddProduct(m, 'C'); },
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "InternalDriveOnly",
                 .build = [](emu::Machine& m) { emu::AddInternalOpticalDrive(m, 'D'); },
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "TwoProductsLowerLetterOnly",
                 .build = [](emu::Machine& m) {
                   // G is added before E to show that the letter decides, not the order in which
                   // the drives were attached.
                   emu::AddProduct(m, 'G');
                   emu::AddProduct(m, 'E');
                 },
                 .product = 'E', .driveTypeCalls = 2},
        ScanCase{.name = "ProductOnZ",
                 .build = [](emu::Machine& m) { emu::AddProduct(m, 'Z'); },
                 .product = 'Z', .driveTypeCalls = 23},
        ScanCase{.name = "LowerCaseHardwareIdStillMatches",
                 .build = [](emu::Machine& m) {
                   ProductWithIds(m, 'E', {"usb\\vid_3a7c&pid_01d6&rev_0100"});
                 },
                 .product = 'E', .driveTypeCalls = 2},
        ScanCase{.name = "OtherProductIdDoesNotMatch",
                 .build = [](emu::Machine& m) {
                   // Differs from the product only in the last digit of the product ID.
                   ProductWithIds(m, 'E', {"USB\\VID_3A7C&PID_01D7&REV_0100"});
                 },
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "ShortVendorIdDoesNotMatch",
                 .build = [](emu::Machine& m) {
                   ProductWithIds(m, 'E', {"USB\\VID_3A7&PID_01D6"});
                 },
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "OnlyTheFirstHardwareIdCounts",
                 .build = [](emu::Machine& m) {
                   // The product's own ID is in the list, but second, and must not be found there.
                   ProductWithIds(m, 'E', {"USB\\VID_FFFF&PID_0001", emu::kProductHardwareId});
                 },
                 .product = 0, .driveTypeCalls = 23},
        ScanCase{.name = "CdRomLetterWithoutDeviceIsSkipped",
                 .build = [](emu::Machine& m) {
                   // D has the CD-ROM type but no device behind it, and E is a fixed disk. Neither
                   // may end the scan, so F is reached as the third letter.
                   m.AddDrive('D', DRIVE_CDROM);
                   m.AddDrive('E', DRIVE_FIXED);
                   emu::AddProduct(m, 'F');
                 },
                 .product = 'F', .driveTypeCalls = 3},
        ScanCase{.name = "ProductBehindUnresolvableDeviceTree",
                 .build = [](emu::Machine& m) {
                   emu::AddProduct(m, 'E');
                   // The drive is present but its hardware ID cannot be looked up. It counts as no
                   // match, and the scan goes on to Z.
                   m.devices.failLocate = true;
                 },
                 .product = 0, .driveTypeCalls = 23}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Runs a real update, since a scan that went on after E would program the second drive too.
TEST_F(UpdaterRunTest, TwoProductsLeaveTheSecondUntouched) {
  auto first = emu::AddProduct(machine, 'E');
  auto second = emu::AddProduct(machine, 'G');
  const auto secondFlash = second->flash;
  Run(RunMode::UpdateBuiltIn, {IDYES});
  EXPECT_EQ(first->FlashVersion(), (std::array<uint8_t, 4>{0x03, 0x20, 0x13, 0x03}));
  // Stricter than comparing the flash: even a command that changes nothing would be counted.
  EXPECT_EQ(second->commandsSeen, 0u);
  EXPECT_EQ(second->flash, secondFlash);
}

TEST_F(UpdaterRunTest, NoProductShowsTheDialogInEveryMode) {
  emu::AddInternalOpticalDrive(machine, 'D');
  for (RunMode mode : {RunMode::UpdateBuiltIn, RunMode::Report, RunMode::UpdateFromFile}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Clears the log so that each mode's dialogs are checked alone and not added to those of the
    // mode before.
    machine.log = emu::Log{};
    EXPECT_EQ(Run(mode), kNoProduct);
    EXPECT_EQ(outcome, RunOutcome::NoProduct);
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"no-drive 0x30 1"});
  }
}

}  // namespace
}  // namespace tk930s_test
