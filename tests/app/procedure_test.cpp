// The update procedure in this process: bridge access, the identity report,
// the version test, retries driven by the user, and a channel that does not
// open.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/app/updater_fixture.h"
#include "tests/support/fault_plans.h"

namespace tk930s_test {
namespace {

const std::string kProgressPass =
    "Firmware Writing...\nP:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r\n"
    "Firmware Reading...\nP:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r\n"
    "Firmware Comparing...\n";

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::string> FlashPass(const char* kind) {
  std::vector<std::string> ops;
  AddFlashPass(ops, kind);
  return ops;
}

struct F7Case {
  uint8_t before;
  uint64_t failingRead;  // the read of 0x00F7 that fails: 1 at the opening, 2 at the teardown
  std::vector<std::string> open;
  std::vector<std::string> close;
  uint8_t after;
};

class BridgeAccessTest : public UpdaterRunTest, public ::testing::WithParamInterface<F7Case> {};

TEST_P(BridgeAccessTest, SetsAndClearsBit0OfF7OnlyWhenNeeded) {
  const F7Case& row = GetParam();
  auto bridge = emu::AddProduct(machine, 'E');
  bridge->SetRegister(0x00F7, row.before);
  if (row.failingRead != 0) {
    bridge->faultPlan.push_back(
        Fault(emu::BridgeOp::RegisterRead, row.failingRead, emu::FaultAction::CheckCondition));
  }
  Run(RunMode::Report);
  EXPECT_EQ(Ops('E'), Concat({{"inquiry 36", "inquiry 56"}, row.open, {"cis-read", "cis-read"},
                              FlashPass("flash-read"), row.close}));
  EXPECT_EQ(bridge->Register(0x00F7), row.after);
  EXPECT_EQ(bridge->Register(0x03CF), 0x02);
}

const std::vector<std::string> kOpenWithoutWrite = {"register-write 03CF=00", "register-read 00F7"};
const std::vector<std::string> kCloseWithoutWrite = {"register-write 03CF=02", "register-read 00F7"};

INSTANTIATE_TEST_SUITE_P(
    Procedure, BridgeAccessTest,
    ::testing::Values(
        // Bit 0 already set: no write when opening; found set and cleared at the end.
        F7Case{0x01, 0, kOpenWithoutWrite,
               {"register-write 03CF=02", "register-read 00F7", "register-write 00F7=00"}, 0x00},
        // Other bits are kept by both read-modify-writes.
        F7Case{0x80, 0,
               {"register-write 03CF=00", "register-read 00F7", "register-write 00F7=81"},
               {"register-write 03CF=02", "register-read 00F7", "register-write 00F7=80"}, 0x80},
        // A read that fails writes nothing back, at the opening or at the
        // teardown: the register keeps its other bits.
        F7Case{0xA0, 1, kOpenWithoutWrite, kCloseWithoutWrite, 0xA0},
        F7Case{0xA0, 2,
               {"register-write 03CF=00", "register-read 00F7", "register-write 00F7=A1"},
               kCloseWithoutWrite, 0xA1}));

// The CIS backup is read until two reads in a row arrive and agree, at most
// four reads; without two that agree nothing is written at all.
struct CisBackupCase {
  std::string name;
  std::vector<emu::BridgeFault> faults;  // on the CIS reads of the backup
  size_t backupReads;
  bool updated;
};

emu::BridgeFault CisReadFault(uint64_t occurrence, emu::FaultAction action, uint32_t flipOffset) {
  emu::BridgeFault fault = Fault(emu::BridgeOp::CisRead, occurrence, action);
  fault.flipOffset = flipOffset;
  return fault;
}

class CisBackupTest : public UpdaterRunTest, public ::testing::WithParamInterface<CisBackupCase> {};

TEST_P(CisBackupTest, OnlyABlockReadTheSameTwiceIsWrittenBack) {
  const CisBackupCase& row = GetParam();
  auto bridge = emu::AddProduct(machine, 'E');
  const auto cis = bridge->cis;
  const auto flash = bridge->flash;
  bridge->faultPlan = row.faults;
  const std::string out = Run(RunMode::UpdateBuiltIn, {IDYES});
  const std::vector<std::string> backup(row.backupReads, "cis-read");
  const std::vector<std::string> start =
      Concat({{"inquiry 36", "inquiry 56", "register-write 03CF=00", "register-read 00F7",
               "register-write 00F7=01"},
              backup});
  const std::vector<std::string> stop = {"register-write 03CF=02", "register-read 00F7",
                                         "register-write 00F7=00"};
  if (row.updated) {
    EXPECT_EQ(out, "Firmware Version (CURRENT):3.20.12.5\nFW update execute.\n" + kProgressPass +
                       "Success Firmware update!!\nSuccess Restore CIS Info\n");
    EXPECT_EQ(Ops('E'), Concat({start, FlashPass("flash-read"), FlashPass("flash-write"),
                                FlashPass("flash-read"), {"cis-write", "cis-read"}, stop}));
  } else {
    EXPECT_EQ(out, "Fail Backup CIS Info\n");
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"no-drive 0x30 1", "reconnect 0x30 1"}));
    EXPECT_EQ(Ops('E'), Concat({start, stop}));
    EXPECT_EQ(bridge->flash, flash);
  }
  EXPECT_EQ(bridge->cis, cis);
}

using emu::FaultAction;

INSTANTIATE_TEST_SUITE_P(
    Procedure, CisBackupTest,
    ::testing::Values(
        CisBackupCase{"FirstReadAltered", {CisReadFault(1, FaultAction::FlipByte, 100)}, 3, true},
        CisBackupCase{"SecondReadAltered", {CisReadFault(2, FaultAction::FlipByte, 100)}, 4, true},
        CisBackupCase{"FirstReadNotDelivered", {CisReadFault(1, FaultAction::NotDelivered, 0)}, 3, true},
        // Altered each time in another byte: no two reads agree.
        CisBackupCase{"EveryReadAltered",
                      {CisReadFault(1, FaultAction::FlipByte, 10), CisReadFault(2, FaultAction::FlipByte, 20),
                       CisReadFault(3, FaultAction::FlipByte, 30), CisReadFault(4, FaultAction::FlipByte, 40)},
                      4, false},
        // Reads that never arrive agree with nothing, not even each other.
        CisBackupCase{"NoReadArrives",
                      {[] {
                        emu::BridgeFault fault = CisReadFault(1, FaultAction::CheckCondition, 0);
                        fault.count = 0;
                        return fault;
                      }()},
                      4, false}),
    [](const ::testing::TestParamInfo<CisBackupCase>& info) { return info.param.name; });

TEST_F(UpdaterRunTest, ReportPrintsEachInquiryFieldAtMostItsWidth) {
  auto bridge = emu::AddProduct(machine, 'E');
  bridge->vendor = "ABCDEFGHIJ";            // cut to 8 in the data
  bridge->product = "0123456789ABCDEF";     // exactly 16, no zero byte after it
  bridge->revision = "R1";                  // blank-padded to 4
  bridge->vendorSpecific = "VS";            // zero bytes follow: ends early
  EXPECT_EQ(Run(RunMode::Report),
            "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
            "ODD Info:\n VID:ABCDEFGH\n PID:0123456789ABCDEF\n REV:R1  \n VSP:VS\n"
            "Tavik FW (CURRENT):\n VER : 3.20.12.5\n");
  bridge->vendorSpecific = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // fills bytes 36 to 55
  machine.log = emu::Log{};
  const std::string out = Run(RunMode::Report);
  EXPECT_NE(out.find(" VSP:ABCDEFGHIJKLMNOPQRST\nTavik FW"), std::string::npos) << out;
  EXPECT_TRUE(Dialogs().empty());
}

TEST_F(UpdaterRunTest, RevisionMissingFromTheHardwareIdPrintsEmpty) {
  emu::UsbDrivePlan plan = emu::ProductDrivePlan('E');
  plan.usbHardwareIds = {"USB\\VID_3A7C&PID_01D6"};
  emu::AddUsbOpticalDrive(machine, plan, std::make_shared<emu::Tk930sBridge>());
  const std::string out = Run(RunMode::Report);
  EXPECT_EQ(out.rfind("USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x\n", 0), 0u)
      << out;
}

struct ChannelCase {
  RunMode mode;
  std::string out;
  std::vector<std::string> dialogs;
};

class ChannelFailsTest : public UpdaterRunTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelFailsTest, EndsOnTheCisTestWithoutDeviceTraffic) {
  const ChannelCase& row = GetParam();
  auto bridge = emu::AddProduct(machine, 'E');
  const auto flash = bridge->flash;
  machine.faults.Fail(emu::Api::CreateMutexA, 1);  // the channel lock
  EXPECT_EQ(Run(row.mode, {IDYES}), row.out);
  EXPECT_EQ(outcome, RunOutcome::NoCisBackup);
  EXPECT_EQ(Dialogs(), row.dialogs);
  EXPECT_TRUE(machine.log.commands.empty());
  EXPECT_EQ(bridge->flash, flash);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, ChannelFailsTest,
    ::testing::Values(
        ChannelCase{RunMode::Report,
                    "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
                    "ODD Info:\n VID:\n PID:\n REV:\n VSP:\n"
                    "Fail Backup CIS Info\n",
                    {"no-drive 0x30 1"}},
        ChannelCase{RunMode::UpdateBuiltIn, "Fail Backup CIS Info\n", {"no-drive 0x30 1", "reconnect 0x30 1"}}));

// Every flash write is acknowledged and never stored, so every pass fails.
void IgnoreEveryFlashWrite(emu::Tk930sBridge& bridge) {
  bridge.faultPlan.push_back(
      Fault(emu::BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite, kEveryOccurrence));
}

// Programming succeeds, restoring the CIS block fails four times, the user
// asks for another try: the flash is programmed again before the CIS block
// is written again, with the same image and the same backup.
TEST_F(UpdaterRunTest, RetryAfterCisRestoreFailureProgramsTheFlashFirst) {
  auto bridge = emu::AddProduct(machine, 'E');
  const auto cis = bridge->cis;
  // The first two reads are the backup.
  bridge->faultPlan.push_back(Flip(emu::BridgeOp::CisRead, 3, 255, 4));

  const std::string out = Run(RunMode::UpdateBuiltIn, {IDYES, IDYES});
  EXPECT_EQ(out, "Firmware Version (CURRENT):3.20.12.5\nFW update execute.\n" + kProgressPass +
                     "Success Firmware update!!\nFail CIS verify\n" + kProgressPass +
                     "Success Firmware update!!\nSuccess Restore CIS Info\n");
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6",
                                                 "failed-retry 0x24 6", "complete 0x40 1",
                                                 "reconnect 0x30 1"}));
  const std::vector<std::string> restoreFails = {"cis-write", "cis-read", "cis-write", "cis-read",
                                                 "cis-write", "cis-read", "cis-write", "cis-read"};
  EXPECT_EQ(Ops('E'),
            Concat({{"inquiry 36", "inquiry 56", "register-write 03CF=00", "register-read 00F7",
                     "register-write 00F7=01", "cis-read", "cis-read"},
                    FlashPass("flash-read"), FlashPass("flash-write"), FlashPass("flash-read"),
                    restoreFails, FlashPass("flash-write"), FlashPass("flash-read"),
                    {"cis-write", "cis-read", "register-write 03CF=02", "register-read 00F7",
                     "register-write 00F7=00"}}));
  // Every CIS write carried the block read at the start.
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    if (emu::ClassifyBridgeCommand(entry.cdb) == emu::BridgeOp::CisWrite) {
      EXPECT_EQ(entry.dataOut, std::vector<uint8_t>(cis.begin(), cis.end()));
    }
  }
  EXPECT_EQ(machine.log.pauses, (std::vector<uint32_t>{2000, 2000, 2000, 2000}));
  EXPECT_EQ(bridge->cis, cis);
}

// There is no limit on retries, and each programs the same image again.
TEST_F(UpdaterRunTest, EveryRetryProgramsTheSameImage) {
  auto bridge = emu::AddProduct(machine, 'E');
  IgnoreEveryFlashWrite(*bridge);
  Run(RunMode::UpdateBuiltIn, {IDYES, IDYES, IDYES, IDNO});
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6",
                                                 "failed-retry 0x24 6", "failed-retry 0x24 6",
                                                 "failed-retry 0x24 7", "failed 0x30 1",
                                                 "reconnect 0x30 1"}));
  const std::vector<uint8_t> image = BuiltInFlashImage();
  size_t chunkWrites = 0;
  size_t cisCommands = 0;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    const emu::BridgeOp op = emu::ClassifyBridgeCommand(entry.cdb);
    if (op == emu::BridgeOp::CisRead || op == emu::BridgeOp::CisWrite) ++cisCommands;
    if (op != emu::BridgeOp::FlashWrite) continue;
    const uint32_t offset = static_cast<uint32_t>(entry.cdb[4] << 8 | entry.cdb[5]);
    const bool blanking = entry.dataOut == std::vector<uint8_t>(4096, 0xFF);
    if (blanking) continue;
    ++chunkWrites;
    EXPECT_TRUE(std::equal(entry.dataOut.begin(), entry.dataOut.end(), image.begin() + offset))
        << "chunk at " << offset;
  }
  EXPECT_EQ(chunkWrites, 3u * 4u * 8u);  // three runs of four passes of eight chunks
  EXPECT_EQ(cisCommands, 2u);           // the backup only: restoring never ran
  EXPECT_EQ(machine.log.pauses.size(), 12u);
}

struct VersionCase {
  std::array<uint8_t, 4> version;
  bool wholeImage;  // the flash holds the built-in image (with its stamp)
  bool offered;
};

class VersionTest : public UpdaterRunTest, public ::testing::WithParamInterface<VersionCase> {};

// Mode A ends as up to date only when the stamp is the latest and the flash
// holds the built-in image; the latest stamp over other bytes is offered
// the update after one line that says why.
TEST_P(VersionTest, OnlyTheLatestVersionItselfEndsModeA) {
  const VersionCase& row = GetParam();
  auto bridge = emu::AddProduct(machine, 'E');
  if (row.wholeImage) {
    const std::vector<uint8_t> image = BuiltInFlashImage();
    std::copy(image.begin(), image.end(), bridge->flash.begin());
  }
  bridge->SetFlashVersion(row.version.data());
  const std::string out = Run(RunMode::UpdateBuiltIn, {IDNO});
  char line[64];
  std::snprintf(line, sizeof line, "Firmware Version (CURRENT):%x.%x.%x.%x\n", row.version[0],
                row.version[1], row.version[2], row.version[3]);
  const bool latest = row.version == std::array<uint8_t, 4>{0x03, 0x20, 0x13, 0x03};
  if (row.offered) {
    const std::string why =
        latest ? "The flash does not hold the complete firmware of this version.\n" : "";
    EXPECT_EQ(out, std::string(line) + why + "Update canceled.\n");
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 7", "reconnect 0x30 1"}));
  } else {
    EXPECT_EQ(out, std::string(line) + "The latest firmware has already been applied.\n");
    EXPECT_EQ(Dialogs(), std::vector<std::string>{"already-latest 0x30 1"});
  }
}

INSTANTIATE_TEST_SUITE_P(Procedure, VersionTest,
                         ::testing::Values(VersionCase{{0x03, 0x20, 0x13, 0x03}, true, false},
                                           VersionCase{{0x03, 0x20, 0x13, 0x03}, false, true},
                                           VersionCase{{0x03, 0x20, 0x13, 0x04}, true, true},
                                           VersionCase{{0x03, 0x20, 0x13, 0x02}, false, true},
                                           VersionCase{{0x00, 0x00, 0x00, 0x00}, false, true}));

// The whole built-in image with the latest stamp, but one chunk of the
// version read does not arrive: the flash is not known to hold the image,
// and the line says that it could not be checked.
TEST_F(UpdaterRunTest, AVersionReadWithAMissingChunkIsNotUpToDate) {
  auto bridge = emu::AddProduct(machine, 'E');
  const std::vector<uint8_t> image = BuiltInFlashImage();
  std::copy(image.begin(), image.end(), bridge->flash.begin());
  // The last chunk, beyond the stamp.
  bridge->faultPlan.push_back(Fault(emu::BridgeOp::FlashRead, 8, emu::FaultAction::NotDelivered));
  EXPECT_EQ(Run(RunMode::UpdateBuiltIn, {IDNO}),
            "Firmware Version (CURRENT):3.20.13.3\n"
            "The flash could not be read whole, so it could not be checked for the complete "
            "firmware of this version.\nUpdate canceled.\n");
}

// Mode C offers the update even when the file carries the product's version.
TEST_F(UpdaterRunTest, ImageFileOfTheSameVersionIsOfferedAllTheSame) {
  auto bridge = emu::AddProduct(machine, 'E');
  TempDir dir;
  std::vector<uint8_t> file(bridge->flash.begin(), bridge->flash.begin() + 30000);
  const std::string out = Run(RunMode::UpdateFromFile, {IDYES}, dir.Write("same.bin", file));
  EXPECT_EQ(outcome, RunOutcome::Updated);
  EXPECT_EQ(out, "Tavik FW (CURRENT):\n VER : 3.20.12.5\nFW size=30000 Bytes\n"
                 "Tavik FW (BIN FILE):\n VER : 3.20.12.5\nFW update execute.\n"
                 "Firmware Writing...\nFirmware Reading...\nFirmware Comparing...\n"
                 "Success Firmware update!!\nSuccess Restore CIS Info\n");
  file.resize(32768, 0);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), bridge->flash.begin()));
}

// Mode C without a path reads "TK930S.bin" from the working directory.
TEST_F(UpdaterRunTest, ImageFileWithoutAPathIsTK930SBinInTheWorkingDirectory) {
  auto bridge = emu::AddProduct(machine, 'E');
  TempDir dir;
  const std::vector<uint8_t> file(27200, 0x5A);
  dir.Write("TK930S.bin", file);
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.Path());
  const std::string out = Run(RunMode::UpdateFromFile, {IDNO});
  std::filesystem::current_path(before);
  EXPECT_EQ(outcome, RunOutcome::Cancelled);
  EXPECT_EQ(out, "Tavik FW (CURRENT):\n VER : 3.20.12.5\nFW size=27200 Bytes\n"
                 "Tavik FW (BIN FILE):\n VER : 5a.5a.5a.5a\nUpdate canceled.\n");
}

// A question proceeds on any answer but No. A box that could not be shown
// (0, or -1 from the dialog manager) is not a Yes: the update is cancelled.
struct ConsentCase {
  int answer;
  bool proceeds;
};

class ConsentTest : public UpdaterRunTest, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentTest, OnlyAShownAnswerOtherThanNoProceeds) {
  auto bridge = emu::AddProduct(machine, 'E');
  const auto before = bridge->flash;
  const std::string out = Run(RunMode::UpdateBuiltIn, {GetParam().answer});
  const std::string confirm = "confirm 0x24 " + std::to_string(GetParam().answer);
  EXPECT_EQ(outcome, GetParam().proceeds ? RunOutcome::Updated : RunOutcome::Cancelled);
  if (GetParam().proceeds) {
    EXPECT_EQ(bridge->FlashVersion(), (std::array<uint8_t, 4>{0x03, 0x20, 0x13, 0x03}));
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", confirm, "complete 0x40 1",
                                                   "reconnect 0x30 1"}));
  } else {
    EXPECT_NE(out.find("Update canceled.\n"), std::string::npos);
    EXPECT_EQ(bridge->flash, before);
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", confirm, "reconnect 0x30 1"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Procedure, ConsentTest,
                         ::testing::Values(ConsentCase{IDYES, true}, ConsentCase{IDOK, true},
                                           ConsentCase{IDNO, false}, ConsentCase{0, false},
                                           ConsentCase{-1, false}));

// A retry question that cannot be shown ends the retries, as No does, instead
// of programming again for ever.
TEST_F(UpdaterRunTest, ARetryQuestionThatCannotBeShownEndsTheRetries) {
  auto bridge = emu::AddProduct(machine, 'E');
  IgnoreEveryFlashWrite(*bridge);
  Run(RunMode::UpdateBuiltIn, {IDYES, 0});
  EXPECT_EQ(outcome, RunOutcome::UpdateFailed);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6",
                                                 "failed-retry 0x24 0", "failed 0x30 1",
                                                 "reconnect 0x30 1"}));
  EXPECT_EQ(machine.log.pauses.size(), 4u);
}

}  // namespace
}  // namespace tk930s_test
