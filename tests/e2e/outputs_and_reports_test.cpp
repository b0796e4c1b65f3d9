// What the options write never lands on what the run reads, a backup is
// what the product holds, and every report says what happened: runs of the
// built emulated program, each a case that a user or a deployment tool
// met, with the product's flash and the files left behind looked at after.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dialog_texts.h"
#include "tests/e2e/e2e_products.h"
#include "tests/e2e/report_checks.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

const Bytes kOldFlash = DefaultFlash({0x03, 0x20, 0x12, 0x05});

// A backup of the product as it is before any run: the header's first
// bytes and the flash and CIS block behind it.
Bytes BackupBytesOf(const Bytes& flash, const Bytes& cis) {
  Bytes file(128, 0);
  const char magic[] = "TK930SBK";
  std::copy(magic, magic + 8, file.begin());
  file.insert(file.end(), flash.begin(), flash.end());
  file.insert(file.end(), cis.begin(), cis.end());
  return file;
}

// The flash and CIS block that a backup file holds.
Bytes FlashOfBackup(const Bytes& backup) {
  if (backup.size() != 128 + 32768 + 256) return {};
  return Bytes(backup.begin() + 128, backup.begin() + 128 + 32768);
}

struct Case {
  const char* name;
  // The product's own members beyond the machine's (fault plans).
  std::string productExtra;
  // Files the case puts in the directory before the run.
  std::function<void(TempDir&)> prepare;
  std::vector<std::string> args;
  int status;
  std::string errLine;  // standard error holds this line ("" for no check)
  bool commandsSent;
  Bytes finalFlash;
  // More that the case checks: the JSON report (null without one) and the
  // directory.
  std::function<void(const json& report, TempDir& dir)> check;
};

std::vector<Case> Cases() {
  const Bytes updated = Padded(BuiltInFlashImage());
  const auto image = [](TempDir& dir) { dir.Write("new.bin", FileImage()); };
  const auto unchangedImage = [](const json&, TempDir& dir) {
    EXPECT_TRUE(ReadBytes(dir.File("new.bin")) == FileImage()) << "the image is left as it was";
  };
  return {
      // A log over the image was programmed into the flash.
      {"LogOverTheImage", "", image, {"--yes", "--json", "--log", "new.bin", "C", "new.bin"}, 2,
       "tk930s-updater: log \"new.bin\" cannot be used: it is the image file", false, kOldFlash,
       unchangedImage},
      {"LogOverTheImageByAnotherName", "",
       [](TempDir& dir) {
         dir.Write("new.bin", FileImage());
         dir.Write("sub/placeholder", std::string());
       },
       {"--yes", "--log", "./sub/../new.bin", "C", "new.bin"}, 2,
       "tk930s-updater: log \"./sub/../new.bin\" cannot be used: it is the image file", false,
       kOldFlash, unchangedImage},
      // A log appended to an earlier backup.
      {"LogOverABackup", "",
       [](TempDir& dir) { dir.Write("b.bin", BackupBytesOf(kOldFlash, DefaultCis())); },
       {"--json", "--log", "b.bin", "B"}, 2,
       "tk930s-updater: log \"b.bin\" cannot be used: it is a backup file (it begins with "
       "TK930SBK)",
       false, kOldFlash,
       [](const json&, TempDir& dir) {
         EXPECT_TRUE(ReadBytes(dir.File("b.bin")) == BackupBytesOf(kOldFlash, DefaultCis()));
       }},
      // The log and the backup of one name: neither is created.
      {"LogAndBackupOfOneName", "", nullptr, {"--log", "same", "--backup", "same", "A"}, 2,
       "tk930s-updater: log \"same\" cannot be used: it is the backup file", false, kOldFlash,
       [](const json&, TempDir& dir) { EXPECT_FALSE(FileExists(dir.File("same"))); }},
      // A backup over the image.
      {"BackupOverTheImage", "", image, {"--yes", "--backup", "new.bin", "C", "new.bin"}, 2,
       "tk930s-updater: backup \"new.bin\" cannot be used: it is the image file", false,
       kOldFlash, unchangedImage},
      // Over the emulated machine's own files.
      {"LogOverTheMachineFile", "", nullptr, {"--log", "machine.json", "B"}, 2,
       "tk930s-updater: log \"machine.json\" cannot be used: it is the machine file", false,
       kOldFlash, nullptr},
      {"BackupOverAStateFile", "", nullptr, {"--yes", "--backup", "flash.bin", "A"}, 2,
       "tk930s-updater: backup \"flash.bin\" cannot be used: it is the state file named at "
       "/products/0/state/flash",
       false, kOldFlash, nullptr},
      // The first read of the flash comes back with a byte flipped: the
      // backup is what the product held all the same.
      {"FlippedByteInTheFirstRead",
       R"("faultPlan": [{"op": "flash-read", "occurrence": 1, "action": "flip-byte", "flipOffset": 3}])",
       nullptr, {"--yes", "--json", "--backup", "b.bin", "A"}, 0, "", true, updated,
       [](const json& report, TempDir& dir) {
         EXPECT_EQ(report["backupSaved"], true);
         EXPECT_TRUE(FlashOfBackup(ReadBytes(dir.File("b.bin"))) == kOldFlash)
             << "the backup holds the flash as it was";
       }},
      // A flip in the chunk that holds the version stamp.
      {"FlippedStamp",
       R"("faultPlan": [{"op": "flash-read", "occurrence": 2, "action": "flip-byte", "flipOffset": 3}])",
       nullptr, {"--yes", "--json", "--backup", "b.bin", "B"}, 0, "", true, kOldFlash,
       [](const json& report, TempDir& dir) {
         EXPECT_EQ(report["versionBefore"], "3.20.12.5");
         EXPECT_TRUE(FlashOfBackup(ReadBytes(dir.File("b.bin"))) == kOldFlash);
       }},
      // Chunk 2 never reads the same twice: its first read (the 3rd flash
      // read), its second (the 11th, after the eight of the first read and
      // two of the second) and the two more it is read again come back each
      // with another byte flipped; nothing is saved or written.
      {"FlashReadsNeverAgree",
       R"("faultPlan": [
           {"op": "flash-read", "occurrence": 3, "action": "flip-byte", "flipOffset": 1},
           {"op": "flash-read", "occurrence": 11, "action": "flip-byte", "flipOffset": 2},
           {"op": "flash-read", "occurrence": 12, "action": "flip-byte", "flipOffset": 3},
           {"op": "flash-read", "occurrence": 13, "action": "flip-byte", "flipOffset": 4}])",
       nullptr, {"--yes", "--json", "--backup", "b.bin", "A"}, 8,
       "tk930s-updater: backup \"b.bin\" not saved: flash read: chunk 2 (offset 0x2000): no two "
       "reads in a row of 4 arrived alike; nothing was written to the product",
       true, kOldFlash,
       [](const json& report, TempDir& dir) {
         EXPECT_EQ(report["outcome"], "backup-not-saved");
         EXPECT_EQ(report["versionBefore"], nullptr);
         EXPECT_FALSE(FileExists(dir.File("b.bin")));
       }},
      // Mode B that cannot read the version did not report.
      {"ReportWithoutItsVersion",
       R"("faultPlan": [{"op": "flash-read", "occurrence": 2, "action": "check-condition"}])",
       nullptr, {"--json", "B"}, 1, "", true, kOldFlash,
       [](const json& report, TempDir&) {
         EXPECT_EQ(report["outcome"], "version-not-read");
         EXPECT_EQ(report["versionBefore"], nullptr);
         ASSERT_TRUE(report["failure"].is_object());
         EXPECT_EQ(report["failure"]["reason"],
                   "firmware version: flash read of the chunk that holds it: status 0x02 (CHECK "
                   "CONDITION), sense key 0x3, ASC 0x0C, ASCQ 0x00");
       }},
      // A CIS block that cannot be backed up: the product is still named.
      {"CisNotBackedUpNamesTheProduct",
       R"("faultPlan": [{"op": "cis-read", "occurrence": 1, "count": 0}])", nullptr,
       {"--yes", "--json", "A"}, 1, "", true, kOldFlash,
       [](const json& report, TempDir&) {
         EXPECT_EQ(report["outcome"], "product-unusable");
         ASSERT_TRUE(report["product"].is_object());
         EXPECT_EQ(report["product"]["usb"]["vendorId"], "3A7C");
         EXPECT_EQ(report["product"]["inquiry"]["vendor"], "Tavik");
       }},
      // A path whose bytes are not UTF-8 reaches the JSON as U+FFFD, with
      // its exact bytes beside.
      {"PathThatIsNotUtf8", "", nullptr, {"--yes", "--json", "C", "\xff\xfe.bin"}, 4, "", true,
       kOldFlash,
       [](const json& report, TempDir&) {
         ASSERT_TRUE(report["failure"].is_object());
         EXPECT_EQ(report["failure"]["reason"],
                   "image file \"\xef\xbf\xbd\xef\xbf\xbd.bin\": not found (no disk file there)");
         EXPECT_EQ(report["failure"]["reasonHex"],
                   "696d6167652066696c652022fffe2e62696e223a206e6f7420666f756e6420286e6f20"
                   "6469736b2066696c6520746865726529");
       }},
  };
}

class OutputsAndReports : public ::testing::TestWithParam<Case> {};

TEST_P(OutputsAndReports, EachRunSaysWhatHappenedAndSparesWhatItReads) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string machine = WriteMachine(dir, kOldFlash, DefaultCis(), c.productExtra);
  if (c.prepare) c.prepare(dir);
  const UpdaterRun run = RunUpdaterProgram({.machineFile = machine, .args = c.args, .input = "",
                                            .logPath = dir.File("run.json"),
                                            .workingDirectory = dir.Path()});
  ASSERT_TRUE(run.process.started);
  EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
  if (!c.errLine.empty()) {
    EXPECT_NE(run.process.err.find(c.errLine + "\n"), std::string::npos) << run.process.err;
  }
  ASSERT_TRUE(run.hasLog);
  EXPECT_EQ(CommandLines(run.log).empty(), !c.commandsSent);
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == c.finalFlash);
  json report;
  const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
  if (json && c.status != 2) {
    report = OnlyObject(run.process.out);
    ASSERT_FALSE(report.is_discarded()) << run.process.out;
    EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
    EXPECT_EQ(report["exitStatus"], c.status);
  } else if (c.status == 2) {
    EXPECT_EQ(run.process.out, "") << "a line that cannot be run prints no report";
  }
  if (c.check) c.check(report, dir);
}

INSTANTIATE_TEST_SUITE_P(Seen, OutputsAndReports, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A log that stops being writable in the middle of a run (here past the
// file size limit, as on a full file system): one line on standard error at
// the first failure, the run itself as it would be, and the report says the
// log is incomplete.
TEST(EventLog, ALogThatFailsMidRunIsSaidOnceAndTheReportSaysSo) {
  TempDir dir;
  const std::string machine = WriteMachine(dir, kOldFlash, DefaultCis(), "");
  dir.Write("u.log", std::string(400, 'x') + "\n");
  ProcessOptions options;
  // 512 bytes (one block): the first event fits, a later one does not.
  options.args = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --json --log u.log B",
                  TK930S_UPDATER_PATH};
  options.env = {{"TK930S_EMULATED_MACHINE", machine}};
  options.workingDirectory = dir.Path();
  const ProcessResult run = RunProcess("/bin/sh", options);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const std::string line = "tk930s-updater: log \"u.log\" could not be written (File too large); it is "
                           "incomplete from here on\n";
  EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << "said once: " << run.err;
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  const json report = OnlyObject(run.out);
  ASSERT_FALSE(report.is_discarded()) << run.out;
  EXPECT_EQ(report["outcome"], "reported");
  EXPECT_EQ(report["logComplete"], false);
  EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
}

// A tool learns that the product must be unplugged and plugged in again
// from the report and the log, and the notice that says so follows the
// same rule in a run with options: whenever the flash was written, and
// only then.
TEST(Replug, IsRequiredExactlyWhenTheFlashWasWritten) {
  struct ReplugCase {
    const char* name;
    std::string productExtra;
    std::vector<std::string> args;
    std::string input;
    int status;
    bool replug;
  };
  const ReplugCase cases[] = {
      {"Updated", "", {"--yes", "--json", "--log", "u.log", "A"}, "", 0, true},
      {"UpdateFailed",
       R"("faultPlan": [{"op": "flash-write", "occurrence": 1, "count": 0, "action": "ignore-write"}])",
       {"--yes", "--json", "--log", "u.log", "A"}, "", 6, true},
      {"Cancelled", "", {"--json", "--log", "u.log", "--lang", "en", "A"}, "n\n", 5, false},
      {"ImageRejected", "", {"--yes", "--json", "--log", "u.log", "C", "missing.bin"}, "", 4, false},
      {"Reported", "", {"--yes", "--json", "--log", "u.log", "B"}, "", 0, false},
  };
  // The notice's first line, in the emulated Windows' language (Japanese).
  std::string notice = kTextReconnect.japanese.characters;
  notice.resize(notice.find('\n'));
  for (const ReplugCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = WriteMachine(dir, kOldFlash, DefaultCis(), c.productExtra);
    const UpdaterRun run = RunUpdaterProgram({.machineFile = machine, .args = c.args,
                                              .input = c.input, .logPath = dir.File("run.json"),
                                              .workingDirectory = dir.Path()});
    EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
    const json report = OnlyObject(run.process.out);
    ASSERT_FALSE(report.is_discarded()) << run.process.out;
    EXPECT_EQ(report["replugRequired"], c.replug);
    EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
    // The notice: the unattended text on standard error, or the box.
    bool shown = run.process.err.find(notice) != std::string::npos;
    ASSERT_TRUE(run.hasLog);
    for (const std::string& line : DialogLines(run.log)) shown = shown || line.rfind("reconnect", 0) == 0;
    EXPECT_EQ(shown, c.replug) << run.process.err;
    const Bytes log = ReadBytes(dir.File("u.log"));
    EXPECT_EQ(std::string(log.begin(), log.end()).find(" replug required: ") != std::string::npos,
              c.replug);
  }
}

}  // namespace
}  // namespace tk930s_test
