// What RunUpdater reports beyond the console: the outcome, the passes, the
// versions before and after, and the reason of the failure that ended the
// run, with its context, for every way a run ends.
#include <algorithm>
#include <functional>

#include "tests/app/updater_fixture.h"
#include "tests/support/fault_plans.h"

namespace tk930s_test {
namespace {

using emu::BridgeOp;
using emu::FaultAction;

// Runs the updater in this process against an emulated bridge and compares its run report with
// what a table row expects. A row gives the mode, the user's answers and an optional change to the
// bridge. The parameterised test adds the product, applies that change, runs, and then reads the
// report the fixture keeps in last. Faults must be planned before the run, because they are
// matched by counting the commands of one kind. Two further tests plan their own faults and look
// inside the failure at the result of the command that caused it.
struct ReportCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there.
  const char* name;
  RunMode mode;
  std::vector<int> answers;  // the questions' answers in order; No after them
  std::optional<std::string> imagePath;
  // Changes the product before the run; null for none.
  std::function<void(emu::Tk930sBridge&)> arrange;
  RunOutcome outcome;
  // Counted over all attempts of the run: two attempts of four passes give 8.
  int flashPasses;
  // Counts passes of the restore only; the reads of the backup are not in it, so a run that ends
  // on the backup expects 0.
  int cisPasses;
  bool cisRestored;
  const char* versionBefore;  // "" when the report holds none
  const char* imageVersion;
  // Expected only where the flash verified, even if the CIS block was not restored afterwards.
  const char* versionAfter;
  // None also goes with a failure that belongs to no device step, such as the missing image file.
  FailedStep step;     // of the failure; None when there is none
  const char* reason;  // "" when there is no failure
};

// Turns an absent version into an empty string, so that a row can state "no version" as "".
std::string Text(const std::optional<FirmwareVersion>& version) {
  return version ? version->Text() : "";
}

class RunReportTest : public UpdaterRunTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RunReportTest, CarriesTheOutcomeVersionsPassesAndTheFailuresReason) {
  const ReportCase& c = GetParam();
  std::shared_ptr<emu::Tk930sBridge> bridge;
  // Without a product the pointer stays null, so a NoProduct row must leave arrange null as well.
  if (c.outcome != RunOutcome::NoProduct) bridge = emu::AddProduct(machine, 'E');
  if (c.arrange) c.arrange(*bridge);
  Run(c.mode, c.answers, c.imagePath);
  // Ends the test here when there is no report, since the next line dereferences the optional.
  ASSERT_TRUE(last.report.has_value());
  const RunReport& report = *last.report;
  EXPECT_EQ(report.outcome, c.outcome);
  EXPECT_EQ(report.flashPasses, c.flashPasses);
  EXPECT_EQ(report.cisPasses, c.cisPasses);
  EXPECT_EQ(report.cisRestored, c.cisRestored);
  EXPECT_EQ(Text(report.versionBefore), c.versionBefore);
  EXPECT_EQ(Text(report.imageVersion), c.imageVersion);
  EXPECT_EQ(Text(report.versionAfter), c.versionAfter);
  // Ties the presence of a failure to the row's reason, so an unexpected failure is caught even
  // though the row has no text to compare it with.
  EXPECT_EQ(report.failure.has_value(), c.reason[0] != '\0');
  if (report.failure) {
    EXPECT_EQ(report.failure->reason, c.reason);
    EXPECT_EQ(report.failure->step, c.step);
  }
}

// Plans the fault from the first command of this kind onwards, for the whole run.
emu::BridgeFault Every(BridgeOp op, FaultAction action) {
  return Fault(op, 1, action, kEveryOccurrence);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunReportTest,
    ::testing::Values(
        ReportCase{"UpdatedModeA", RunMode::UpdateBuiltIn, {IDYES}, std::nullopt, nullptr,
                   RunOutcome::Updated, 1, 1, true, "3.20.12.5", "3.20.13.3", "3.20.13.3",
                   FailedStep::None, ""},
        ReportCase{"Reported", RunMode::Report, {}, std::nullopt, nullptr, RunOutcome::Reported, 0,
                   0, false, "3.20.12.5", "", "", FailedStep::None, ""},
        ReportCase{"Cancelled", RunMode::UpdateBuiltIn, {IDNO}, std::nullopt, nullptr,
                   RunOutcome::Cancelled, 0, 0, false, "3.20.12.5", "3.20.13.3", "",
                   FailedStep::None, ""},
        ReportCase{"NoProduct", RunMode::UpdateBuiltIn, {}, std::nullopt, nullptr,
                   RunOutcome::NoProduct, 0, 0, false, "", "", "", FailedStep::None, ""},
        ReportCase{"AlreadyLatest", RunMode::UpdateBuiltIn, {}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // The whole image is needed, not just its version stamp: the latest stamp
                     // over other bytes would still be offered the update.
                     const std::vector<uint8_t> image = BuiltInFlashImage();
                     std::copy(image.begin(), image.end(), bridge.flash.begin());
                   },
                   RunOutcome::AlreadyLatest, 0, 0, false, "3.20.13.3", "", "",
                   FailedStep::None, ""},
        // Every flash read fails: the version is not read, and every pass
        // fails on its first read; the retry is taken once.
        ReportCase{"FlashReadsFailTwoAttempts", RunMode::UpdateBuiltIn, {IDYES, IDYES},
                   std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // The first Yes starts the update and the second takes the retry; the next
                     // question gets No. That makes 2 attempts of 4 passes, 8 in all, and the
                     // reason names the last one.
                     bridge.faultPlan.push_back(Every(BridgeOp::FlashRead, FaultAction::CheckCondition));
                   },
                   RunOutcome::UpdateFailed, 8, 0, false, "", "3.20.13.3", "", FailedStep::Read,
                   "attempt 2: flash programming: pass 4 of 4: read: chunk 0 (offset 0x0000): "
                   "status 0x02 (CHECK CONDITION), sense key 0x3, ASC 0x0C, ASCQ 0x00"},
        ReportCase{"FlashWritesNotDelivered", RunMode::UpdateBuiltIn, {IDYES}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // Reads still work, so the version before is known. The only Yes is spent on
                     // the confirmation, which leaves one attempt of 4 passes.
                     bridge.faultPlan.push_back(Every(BridgeOp::FlashWrite, FaultAction::NotDelivered));
                   },
                   RunOutcome::UpdateFailed, 4, 0, false, "3.20.12.5", "3.20.13.3", "",
                   FailedStep::Write,
                   "attempt 1: flash programming: pass 4 of 4: write: chunk 0 (offset 0x0000): "
                   "not delivered (system error 1117)"},
        // The flash verified, so it holds the image; the CIS block did not:
        // every read after the backup's two comes back altered.
        ReportCase{"CisNotRestored", RunMode::UpdateBuiltIn, {IDYES}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // The altered reads do arrive, so the step that fails is Compare and not
                     // Read. Starting at read 3 leaves the backup intact.
                     bridge.faultPlan.push_back(Flip(BridgeOp::CisRead, 3, 100, kEveryOccurrence));
                   },
                   RunOutcome::CisNotRestored, 1, 4, false, "3.20.12.5", "3.20.13.3", "3.20.13.3",
                   FailedStep::Compare,
                   "attempt 1: CIS restore: pass 4 of 4: compare: the block read back differs "
                   "from the saved one"},
        ReportCase{"CisBackupReadsFail", RunMode::UpdateBuiltIn, {IDYES}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // A failed read agrees with nothing, so all four reads are used up and the
                     // run ends before any version is read.
                     bridge.faultPlan.push_back(Every(BridgeOp::CisRead, FaultAction::CheckCondition));
                   },
                   RunOutcome::NoCisBackup, 0, 0, false, "", "", "", FailedStep::Read,
                   "CIS backup: no two reads in a row arrived alike: read 4 of 4: "
                   "status 0x02 (CHECK CONDITION), sense key 0x3, ASC 0x0C, ASCQ 0x00"},
        ReportCase{"CisBackupReadsDisagree", RunMode::Report, {}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) {
                     // Alters bytes 10, 20, 30 and 40 in turn, so each read differs from the one
                     // before it although all four arrive.
                     for (uint64_t read = 1; read <= 4; ++read) {
                       bridge.faultPlan.push_back(
                           Flip(BridgeOp::CisRead, read, static_cast<uint32_t>(read * 10)));
                     }
                   },
                   RunOutcome::NoCisBackup, 0, 0, false, "", "", "", FailedStep::Compare,
                   "CIS backup: no two reads in a row arrived alike: read 4 of 4: differs from "
                   "the read before it"},
        ReportCase{"CisWithoutSignature", RunMode::UpdateBuiltIn, {IDYES}, std::nullopt,
                   [](emu::Tk930sBridge& bridge) { bridge.cis[2] = 'X'; },
                   RunOutcome::NoCisBackup, 0, 0, false, "", "", "", FailedStep::Signature,
                   "CIS backup: the block does not hold the signature \"VD3CIS\" at offset 2"},
        ReportCase{"ImageFileMissing", RunMode::UpdateFromFile, {IDYES},
                   "/nonexistent/tk930s-image.bin", nullptr, RunOutcome::ImageRejected, 0, 0,
                   false, "3.20.12.5", "", "", FailedStep::None,
                   "image file \"/nonexistent/tk930s-image.bin\": not found (no disk file there)"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The failure of a command keeps the command's own result for a reader that
// wants more than the words.
TEST_F(UpdaterRunTest, AFailedCommandsResultTravelsWithTheReason) {
  auto bridge = emu::AddProduct(machine, 'E');
  // Reading the version takes the first eight chunk reads, so the ninth is chunk 0 of the first
  // read-back after programming. The version is therefore known and the update goes ahead.
  emu::BridgeFault fault = Fault(BridgeOp::FlashRead, 9, FaultAction::CheckCondition, kEveryOccurrence);
  // These three values differ from the 0x3, 0x0C and 0x00 that the table's rows expect from an
  // unchanged fault, so finding them in the report shows that they came from this command.
  fault.senseKey = 0x04;
  fault.asc = 0x44;
  fault.ascq = 0x01;
  bridge->faultPlan.push_back(fault);
  Run(RunMode::UpdateBuiltIn, {IDYES});
  ASSERT_TRUE(last.report && last.report->failure);
  const Failure& failure = *last.report->failure;
  // The retry question gets No, so the failure kept is that of the fourth and last pass of the
  // only attempt.
  EXPECT_EQ(failure.pass, 4);
  EXPECT_EQ(failure.chunk, 0);
  EXPECT_EQ(failure.step, FailedStep::Read);
  ASSERT_TRUE(failure.hasCommand);
  EXPECT_TRUE(failure.command.IsCheckCondition());
  EXPECT_EQ(failure.command.SenseKey(), 0x04);
  EXPECT_EQ(failure.command.Asc(), 0x44);
  EXPECT_EQ(failure.command.Ascq(), 0x01);
  // The words print the sense key without a leading zero, unlike the two codes after it.
  EXPECT_NE(failure.reason.find("sense key 0x4, ASC 0x44, ASCQ 0x01"), std::string::npos)
      << failure.reason;
}

// BUSY is told apart from CHECK CONDITION, in the result and in the words.
TEST_F(UpdaterRunTest, ABusyDeviceIsNamedBusy) {
  auto bridge = emu::AddProduct(machine, 'E');
  emu::BridgeFault fault = Fault(BridgeOp::FlashWrite, 1, FaultAction::CheckCondition, kEveryOccurrence);
  // The action only makes the command complete with an error status; this field replaces the 0x02
  // of CHECK CONDITION by BUSY.
  fault.status = 0x08;
  bridge->faultPlan.push_back(fault);
  Run(RunMode::UpdateBuiltIn, {IDYES});
  ASSERT_TRUE(last.report && last.report->failure);
  const Failure& failure = *last.report->failure;
  EXPECT_TRUE(failure.command.IsBusy());
  EXPECT_FALSE(failure.command.IsCheckCondition());
  // The whole text is compared, which also shows that no sense data is printed after a BUSY
  // status.
  EXPECT_EQ(failure.reason,
            "attempt 1: flash programming: pass 4 of 4: write: chunk 0 (offset 0x0000): "
            "status 0x08 (BUSY)");
}

}  // namespace
}  // namespace tk930s_test
