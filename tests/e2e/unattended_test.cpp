// Runs with options, as the built emulated program: every outcome's exit
// status and JSON report (checked against docs/run-report.schema.json),
// --yes answering for the user without a box or standard input, the
// backup, the event log, and --drive choosing one of two products.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/bridge_model.h"
#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/e2e_products.h"
#include "tests/e2e/report_checks.h"
#include "tests/support/child_streams.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// Runs the schema checker over one valid report and then over copies of it that carry one fault
// each, and wants errors for every copy. The tests further down accept a report when SchemaErrors
// returns nothing, so a checker that let faults through would make them pass for no reason.
TEST(RunReportSchema, TheCheckerRejectsWhatTheSchemaForbids) {
  const json good = json::parse(R"({"version": 1,
      "program": {"name": "tk930s-updater", "version": "1.0.0", "firmwareVersion": "3.20.13.3",
                  "testImage": true}, "mode": "A", "dryRun": false,
      "outcome": "updated", "exitStatus": 0, "location": null, "product": null,
      "versionBefore": null, "versionAfter": "3.20.13.3",
      "image": {"version": "3.20.13.3", "size": 27319}, "imageInFlash": null,
      "flashPasses": 1, "cisPasses": 1, "cisRestored": true, "backupSaved": false,
      "replugRequired": true, "logComplete": null, "failure": null})");
  // The unchanged report has to pass first. If the base were already wrong, every copy below would
  // be refused whatever its fault, and the loop would prove nothing.
  EXPECT_TRUE(SchemaErrors(good).empty());
  // Each fault aims at one rule and leaves the rest of the report as it was: a version of two
  // parts instead of four, a size given as text, a vendor ID in lower-case hex, an empty object as
  // the failure.
  const std::function<void(json&)> faults[] = {
      [](json& j) { j["version"] = 2; },
      [](json& j) { j.erase("outcome"); },
      [](json& j) { j["outcome"] = "done"; },
      [](json& j) { j["mode"] = "D"; },
      [](json& j) { j["exitStatus"] = 9; },
      [](json& j) { j["versionAfter"] = "3.20"; },
      [](json& j) { j["image"]["size"] = "27319"; },
      [](json& j) { j["failure"] = json::object(); },
      [](json& j) { j["product"] = {{"usb", {{"vendorId", "3a7c"}, {"productId", "01D6"},
                                            {"revision", "0100"}}},
                                   {"inquiry", {{"vendor", "Tavik"}, {"product", ""},
                                                {"revision", ""}, {"vendorSpecific", ""}}}}; },
      [](json& j) { j.erase("logComplete"); },
      [](json& j) { j["mode"] = "R"; },
      [](json& j) { j["location"] = {{"drive", "E"}}; },
      [](json& j) { j["location"] = {{"sgNode", "/dev/sr0"}, {"srNode", nullptr}, {"usbDevice", ""}}; },
      [](json& j) { j["logComplete"] = "yes"; },
      [](json& j) { j["failure"] = {{"reason", "x"}, {"reasonHex", "ZZ"}}; },
      [](json& j) {
        // This vendor text has nine characters, one more than the eight bytes of an INQUIRY vendor
        // field, and one of them is outside ASCII.
        j["product"] = {{"usb", {{"vendorId", "3A7C"}, {"productId", "01D6"}, {"revision", "0100"}}},
                        {"inquiry", {{"vendor", "Tavik\u00e9xxx"}, {"product", ""}, {"revision", ""},
                                     {"vendorSpecific", ""}}}};
      },
  };
  for (const auto& fault : faults) {
    // A fresh copy for each fault keeps the faults from adding up; otherwise a fault the checker
    // misses would hide behind an earlier one.
    json bad = good;
    fault(bad);
    EXPECT_FALSE(SchemaErrors(bad).empty()) << bad.dump();
  }
}

// --- The machines.

std::string Lines(const std::vector<std::string>& lines) {
  // Every line gets a line feed, the last one too, and an empty list gives an empty text.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- Every outcome with options.

struct OptionOutcome {
  // Becomes part of the test's name through the generator at the instantiation, so it must be
  // unique among the rows and hold only letters, digits or underscores.
  std::string name;
  Bytes flash;
  Bytes cis;
  std::string productExtra;
  bool product;
  // The two marks are replaced in the test body, because the rows are built before the temporary
  // directory exists. The mode letter comes last, except in mode C, where the image's name follows
  // it.
  std::vector<std::string> args;  // "{image}": the image file; "{backup}": a new file
  std::string input;
  // Expected both as the process's exit status and as the report's exitStatus, which must agree.
  int status;
  std::string outcome;  // the JSON's
  std::string versionBefore;  // "" for null
  std::string versionAfter;   // "" for null
  // Counts the passes of all rounds together: two rounds of four failing passes give 8.
  int flashPasses;
  bool cisRestored;
  bool failure;        // a reason is given
  bool dialogsShown;   // else no box at all
  Bytes finalFlash;
  Bytes finalCis;
};

// Builds one row for each way a run with options can end. The faults are placed by counting device
// reads from the start of the run, so a change in how often the program reads the flash or the CIS
// block moves them to another step and the expected pass counts no longer hold.
std::vector<OptionOutcome> OptionOutcomes() {
  // The four version bytes are read as hex digits, so 03 20 12 05 shows as 3.20.12.5.
  const Bytes old = DefaultFlash({0x03, 0x20, 0x12, 0x05});
  const Bytes current = Padded(BuiltInFlashImage());
  const Bytes cis = DefaultCis();
  Bytes brokenCis = cis;
  // One changed byte in the CIS block is enough to make the product unusable. That row expects no
  // versionBefore, so the run ends before a firmware version is reported.
  brokenCis[2] = 'X';
  // A count of 0 sets no limit: every write is dropped, the flash keeps its old content, and all
  // eight passes of the two rounds fail.
  const std::string neverStored = R"("faultPlan": [{"op": "flash-write", "count": 0, "action": "ignore-write"}])";
  // Flash reads 1 to 8 are the opening read of the eight chunks. Reads 9 to 40 are the read-backs
  // of four passes, 4 x 8 = 32, and each comes back with a wrong byte. The next round's read-back
  // starts at read 41, past the fault, so the update succeeds on pass 5.
  const std::string firstRoundDiffers =
      R"("faultPlan": [{"op": "flash-read", "occurrence": 9, "count": 32, "action": "flip-byte", "flipOffset": 100}])";
  // Read 8 is the last chunk of the opening read. The version is still known, since it lies near
  // 0x1005 in the second chunk, but the flash was not read whole and so cannot be backed up.
  const std::string lastChunkLost =
      R"("faultPlan": [{"op": "flash-read", "occurrence": 8, "action": "check-condition"}])";
  const std::vector<std::string> yes = {"--yes", "--json"};
  // Puts the common options in front, so that the mode and its image name stay at the end of the
  // list, where the test looks for them.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = yes;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The exit status tells the outcomes apart: 0 for updated, already-current and reported, and a
  // number of its own for each of the others. CisNotRestored counts 2 flash passes because the
  // flash verifies at the first pass of each round; it is the CIS block that fails and brings on
  // the second round.
  return {
      {"Updated", old, cis, "", true, with({"A"}), "", 0, "updated", "3.20.12.5", "3.20.13.3", 1,
       true, false, false, current, cis},
      {"UpdatedFromFile", old, cis, "", true, with({"C", "{image}"}), "", 0, "updated",
       "3.20.12.5", "3.20.14.0", 1, true, false, false, Padded(FileImage()), cis},
      {"UpdatedInTheRoundThatYesAddsOnce", old, cis, firstRoundDiffers, true, with({"A"}), "", 0,
       "updated", "3.20.12.5", "3.20.13.3", 5, true, false, false, current, cis},
      {"AlreadyCurrent", current, cis, "", true, with({"A"}), "", 0, "already-current",
       "3.20.13.3", "", 0, false, false, false, current, cis},
      {"Reported", old, cis, "", true, with({"B"}), "", 0, "reported", "3.20.12.5", "", 0, false,
       false, false, old, cis},
      {"NoProduct", old, cis, "", false, with({"A"}), "", 3, "no-product", "", "", 0, false, false,
       false, old, cis},
      {"ProductUnusable", old, brokenCis, "", true, with({"A"}), "", 1, "product-unusable", "", "",
       0, false, true, false, old, brokenCis},
      {"ImageRejected", old, cis, "", true, with({"C", "missing.bin"}), "", 4, "image-rejected",
       "3.20.12.5", "", 0, false, true, false, old, cis},
      {"CancelledInItsBox", old, cis, "", true, {"--json", "A"}, "n\n", 5, "cancelled",
       "3.20.12.5", "", 0, false, false, true, old, cis},
      // Four passes, Yes once, four more, then No.
      {"UpdateFailed", old, cis, neverStored, true, with({"A"}), "", 6, "update-failed",
       "3.20.12.5", "", 8, false, true, false, old, cis},
      // Every read-back of the restored CIS block differs in one byte.
      {"CisNotRestored", old, cis,
       R"("faultPlan": [{"op": "cis-read", "occurrence": 3, "count": 0, "action": "flip-byte", "flipOffset": 10}])",
       true, with({"A"}), "", 7,
       "cis-not-restored", "3.20.12.5", "3.20.13.3", 2, false, true, false, current, cis},
      {"BackupNotSavedFromAFlashNotReadWhole", old, cis, lastChunkLost, true,
       with({"--backup", "{backup}", "A"}), "", 8, "backup-not-saved", "3.20.12.5", "", 0, false,
       true, false, old, cis},
  };
}

class OptionOutcomeTest : public ::testing::TestWithParam<OptionOutcome> {};

// Runs one row in a directory of its own and checks it from four sides: the exit status, the JSON
// report, the emulator's log of dialogs, and the flash and CIS files left behind. The files show
// what really reached the device, whatever the report says.
TEST_P(OptionOutcomeTest, StatusAndReportTellTheOutcome) {
  const OptionOutcome& row = GetParam();
  TempDir dir;
  const std::string machine = WriteMachine(dir, row.flash, row.cis, row.productExtra, row.product);
  // Written for every row, though only the row with the image mark uses it. The name missing.bin
  // is never created, which is what makes the ImageRejected row fail.
  dir.Write("image.bin", FileImage());
  std::vector<std::string> args = row.args;
  for (std::string& arg : args) {
    if (arg == "{image}") arg = dir.File("image.bin");
    if (arg == "{backup}") arg = dir.File("backup.bin");
  }
  // The working directory is the temporary one, so a relative name such as missing.bin is looked
  // up there and not wherever the tests were started.
  const UpdaterRun run = RunUpdaterProgram({.machineFile = machine, .args = args,
                                            .input = row.input, .logPath = dir.File("log.json"),
                                            .workingDirectory = dir.Path()});
  EXPECT_EQ(run.process.exitStatus, row.status) << run.process.err;
  const json report = OnlyObject(run.process.out);
  // Stops here when standard output was not a single JSON object, because looking up keys in a
  // discarded value below would throw.
  ASSERT_FALSE(report.is_discarded()) << run.process.out;
  EXPECT_EQ(SchemaErrors(report), std::vector<std::string>()) << report.dump();
  EXPECT_EQ(report["outcome"], row.outcome);
  EXPECT_EQ(report["exitStatus"], row.status);
  // Mode C rows end with a file name and not with the mode letter, so any last argument other than
  // A or B means C.
  EXPECT_EQ(report["mode"], args.back() == "A" ? "A" : args.back() == "B" ? "B" : "C");
  // An empty string in a row stands for JSON null. The report has to hold null there and not an
  // empty text.
  auto versionOrNull = [](const std::string& v) { return v.empty() ? json() : json(v); };
  EXPECT_EQ(report["versionBefore"], versionOrNull(row.versionBefore));
  EXPECT_EQ(report["versionAfter"], versionOrNull(row.versionAfter));
  EXPECT_EQ(report["flashPasses"], row.flashPasses);
  EXPECT_EQ(report["cisRestored"], row.cisRestored);
  EXPECT_EQ(report["failure"].is_object(), row.failure) << report["failure"];
  if (row.product) {
    EXPECT_EQ(report["product"]["usb"]["vendorId"], "3A7C");
    EXPECT_EQ(report["product"]["usb"]["productId"], "01D6");
    // The report gives the INQUIRY text without the blanks that pad it; the backup file keeps
    // them, as the test of its header shows.
    EXPECT_EQ(report["product"]["inquiry"]["product"], "TK930S DVD-RW");
    EXPECT_EQ(report["product"]["inquiry"]["vendorSpecific"], "TAVIK-0001");
  } else {
    EXPECT_TRUE(report["product"].is_null());
    // With --json, standard output belongs to the report alone, so the console line has to go to
    // standard error.
    EXPECT_NE(run.process.err.find(kNoProduct), std::string::npos) << "the console line on stderr";
  }
  // Only the built-in image has its version and size checked here; the mode C row that also ends
  // as updated uses a file image and is left out.
  if (row.outcome == "updated" && args.back() == "A") {
    EXPECT_EQ(report["image"], json({{"version", "3.20.13.3"}, {"size", 27319}}));
  }
  ASSERT_TRUE(run.hasLog);
  // Checks both directions: a row with --yes must show no box, and the row that is cancelled must
  // have shown one.
  EXPECT_EQ(DialogLines(run.log).empty(), !row.dialogsShown) << Lines(DialogLines(run.log));
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == row.finalFlash) << "flash differs";
  EXPECT_TRUE(ReadBytes(dir.File("cis.bin")) == row.finalCis) << "CIS block differs";
  EXPECT_FALSE(FileExists(dir.File("backup.bin"))) << "no backup without a whole flash";
  ExpectNothingOutstanding(run.log);
}

INSTANTIATE_TEST_SUITE_P(WithOptions, OptionOutcomeTest, ::testing::ValuesIn(OptionOutcomes()),
                         [](const ::testing::TestParamInfo<OptionOutcome>& info) {
                           return info.param.name;
                         });

// The same outcome without --json: the console lines are those of the run
// without options, on standard output, and the status tells the outcome.
struct PlainConsoleCase {
  std::string name;
  std::vector<std::string> args;
  // Empty means that both runs get a yes on standard input. The run without options needs it for
  // its question, while the Updated case answers through --yes.
  std::string input;
  // The status of the run with options. The run without them is expected to end with 0 in every
  // case, even when it was cancelled.
  int status;
};

// Does each case twice in fresh directories, first with the mode letter alone and then with the
// options, and compares the console text and the commands sent to the device.
TEST(OptionRuns, ConsoleIsTheRunWithoutOptions) {
  const PlainConsoleCase cases[] = {
      {"Updated", {"--yes", "A"}, "", 0},
      {"CancelledWithALog", {"--log", "events.log", "A"}, "n\n", 5},
      {"Reported", {"--backup", "b.bin", "B"}, "", 0},
  };
  for (const PlainConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outs[2];
    std::vector<std::string> commands[2];
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      const std::string machine =
          WriteMachine(dir, DefaultFlash({0x03, 0x20, 0x12, 0x05}), DefaultCis(), "");
      // Takes the last argument as the mode, so every case here must end with its mode letter; a
      // mode C case with an image name would not work.
      std::vector<std::string> plain = {c.args.back()};
      const UpdaterRun run = RunUpdaterProgram(
          {.machineFile = machine, .args = i == 0 ? plain : c.args,
           .input = c.input.empty() ? "y\n" : c.input, .logPath = dir.File("log.json"),
           .workingDirectory = dir.Path()});
      // Without options a cancelled update still exits with 0; with an option the same cancel
      // gives 5. Only the options make the status tell the outcome.
      EXPECT_EQ(run.process.exitStatus, i == 0 ? 0 : c.status);
      outs[i] = run.process.out;
      ASSERT_TRUE(run.hasLog);
      commands[i] = CommandLines(run.log);
    }
    EXPECT_FALSE(outs[0].empty());
    EXPECT_EQ(outs[1], outs[0]);
    // The options add no command, but the second read of the whole flash
    // that confirms a backup.
    std::vector<std::string> expected = commands[0];
    // Looks at the first argument only, so a backup case has to name --backup before its other
    // options.
    if (c.args.front() == "--backup") {
      // Finds the first command of the first whole-flash read. The read takes eight commands, one
      // for each 4 KiB chunk: 8 x 4096 = 32768.
      const auto firstFlashRead = std::find_if(expected.begin(), expected.end(), [](const std::string& line) {
        return line.find(" EE80000000008110") != std::string::npos;
      });
      ASSERT_NE(firstFlashRead, expected.end());
      // The eight lines are copied out before the insert, because a vector must not be given a
      // range of its own elements to insert.
      const std::vector<std::string> reads(firstFlashRead, firstFlashRead + 8);
      // The second read follows directly on the first, so the expected list holds sixteen flash
      // reads in a row at this place.
      expected.insert(firstFlashRead + 8, reads.begin(), reads.end());
    }
    EXPECT_EQ(commands[1], expected);
  }
}

// --- --yes: no box, nothing read, the texts on standard error.

struct StandardInput {
  std::string name;
  bool closed;
  std::string text;  // else
};

// Starts the program by hand and not through RunUpdaterProgram, so that standard input can be
// truly closed. Every flash write is ignored, which leads the run through the update question and
// both retry questions.
TEST(UnattendedRun, AnswersForTheUserWithoutABoxOrStandardInput) {
  // Input that would cancel, and input that is closed: neither is read.
  const StandardInput inputs[] = {{"Closed", true, ""}, {"WouldSayNo", false, "n\nn\n"}};
  for (const StandardInput& input : inputs) {
    SCOPED_TRACE(input.name);
    TempDir dir;
    const std::string machine = WriteMachine(
        dir, DefaultFlash({0x03, 0x20, 0x12, 0x05}), DefaultCis(),
        R"("faultPlan": [{"op": "flash-write", "count": 0, "action": "ignore-write"}])");
    // Close-on-exec keeps these descriptors out of the child except as the standard streams it is
    // given.
    const int out = open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int in = input.closed ? kClosed : InputFrom(input.text);
    ChildSetup setup;
    setup.program = TK930S_UPDATER_PATH;
    setup.args = {"--yes", "A"};
    setup.env["TK930S_EMULATED_MACHINE"] = machine;
    setup.env["TK930S_EMULATED_LOG"] = dir.File("log.json");
    setup.streams = {in, out, err};
    const pid_t child = StartChild(setup);
    ASSERT_GT(child, 0);
    const ChildEnd end = WaitForChild(child, 60);
    // The descriptors are closed before the ASSERT below, which leaves the function at once when
    // it fails.
    CloseIfOpen(in);
    close(out);
    close(err);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.exitStatus, 6) << "the update failed twice";

    std::ifstream logFile(dir.File("log.json"));
    // Parsing without exceptions turns a missing or broken log into a discarded value, so the test
    // fails with a plain message at the next line.
    const json log = json::parse(logFile, nullptr, false);
    ASSERT_FALSE(log.is_discarded());
    EXPECT_TRUE(DialogLines(log).empty()) << "no box was shown";
    // Two rounds of four passes: the retry was answered Yes once, then No.
    EXPECT_EQ(log.at("pauses").get<std::vector<uint32_t>>(),
              std::vector<uint32_t>(8, 2000));

    const Bytes errBytes = ReadBytes(dir.File("err.txt"));
    const std::string errText(errBytes.begin(), errBytes.end());
    const std::string advice =
        "・パソコンがUSB3.0(USB3.1)以上に対応している場合、必ずUSB3.0(USB3.1)ポートに接続してください。\n";
    const std::string question = "ファームウェアの更新を実行しますか？\n(--yes: Yes)\n";
    const std::string retry =
        "再度ファームウェアの更新を実行しますか？\n\n正常に動作できなくなる可能性があります。\n"
        "再度のファームウェア更新をお勧めします。\n";
    const size_t adviceAt = errText.find(advice);
    const size_t questionAt = errText.find(question);
    // The retry text appears twice, so each search includes the answer that follows it; the text
    // alone would find the first one both times.
    const size_t retryYes = errText.find(retry + "(--yes: Yes)\n");
    const size_t retryNo = errText.find(retry + "(--yes: No)\n");
    EXPECT_NE(adviceAt, std::string::npos) << errText;
    // A text that is not found gives npos, the largest value, so these comparisons also fail when
    // the question is missing.
    EXPECT_LT(adviceAt, questionAt);
    EXPECT_LT(questionAt, retryYes);
    EXPECT_NE(retryYes, std::string::npos) << errText;
    EXPECT_NE(retryNo, std::string::npos) << errText;
    EXPECT_LT(retryYes, retryNo);
    // Skipping the retry text lands on the opening bracket of its own answer, and the extra 1
    // steps past that bracket. A match from there on would be a fourth answered question.
    EXPECT_EQ(errText.find("(--yes:", retryNo + retry.size() + 1), std::string::npos)
        << "three questions";
    // The failure's notice, then the reconnect notice end the texts.
    const std::string ending = "再度接続してください。\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(errText.size(), ending.size());
    EXPECT_EQ(errText.substr(errText.size() - ending.size()), ending);
    const Bytes outBytes = ReadBytes(dir.File("out.txt"));
    const std::string outText(outBytes.begin(), outBytes.end());
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // output begins with the banner.
    EXPECT_EQ(outText.rfind(kBanner, 0), 0u);
    EXPECT_NE(outText.find("Fail Firmware update!!\n"), std::string::npos);
  }
}

// --- --backup.

uint32_t Crc32(const uint8_t* bytes, size_t size) {
  // The common reflected CRC-32, starting from all ones and inverted at the end, as in zlib: the
  // text 123456789 gives 0xCBF43926 and no bytes give 0. It is computed here bit by bit, so the
  // backup's checksum is compared with a separate calculation.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

uint32_t Le32(const Bytes& bytes, size_t at) {
  // The lowest byte comes first: 00 80 00 00 is 128 x 256 = 32768. The top byte is made unsigned
  // before its shift, because a value of 128 or more would not fit a signed int there.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::string Text(const Bytes& bytes, size_t at, size_t size) {
  // Checks no bounds; the caller has to make sure that the range lies inside the bytes.
  return std::string(bytes.begin() + at, bytes.begin() + at + size);
}

TEST(BackupFile, HoldsTheFlashAndCisAsTheyWereBeforeTheUpdate) {
  TempDir dir;
  Bytes flash = DefaultFlash({0x03, 0x20, 0x12, 0x05});
  // Fills the end of the flash, past the 27319 bytes of the built-in image, with changing values:
  // byte 28000 becomes 0xA0 and the next 0xBF. A backup that stopped early or padded the rest
  // would differ.
  for (size_t i = 28000; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 31);
  Bytes cis = DefaultCis();
  // Bytes 64 to 255 run from 191 down to 0. The first 64 stay as they were, since a change among
  // them can make the product unusable, as it does at byte 2.
  for (size_t i = 64; i < cis.size(); ++i) cis[i] = static_cast<uint8_t>(255 - i);
  const std::string machine = WriteMachine(dir, flash, cis, "");
  const UpdaterRun run = RunUpdaterProgram(
      {.machineFile = machine, .args = {"--yes", "--json", "--backup", "b.bin", "--log", "u.log", "A"},
       .input = "", .logPath = dir.File("log.json"), .workingDirectory = dir.Path()});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  EXPECT_EQ(OnlyObject(run.process.out)["backupSaved"], true);
  // Shows that the device no longer holds the old content, so a backup that matches it below must
  // have been taken before the writing began.
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) != flash) << "the update wrote the flash";

  const Bytes backup = ReadBytes(dir.File("b.bin"));
  // A header of 128 bytes, the flash and the CIS block make 33152 bytes. The checks below index
  // into them, so a wrong size has to end the test here.
  ASSERT_EQ(backup.size(), 128u + 32768u + 256u);
  EXPECT_EQ(Text(backup, 0, 8), "TK930SBK");
  // The header's numbers are little-endian. This 16-bit field and the next are put together by
  // hand; the second one, 128, equals the offset at which the data begins.
  EXPECT_EQ(backup[8] | backup[9] << 8, 1);
  EXPECT_EQ(backup[10] | backup[11] << 8, 128);
  EXPECT_EQ(Le32(backup, 12), 32768u);
  EXPECT_EQ(Le32(backup, 16), 256u);
  EXPECT_EQ(Le32(backup, 20), 1u);
  // The version is kept as its four raw bytes, the same ones the flash was built with, and not as
  // text.
  EXPECT_EQ(Hex(&backup[24], 4), "03201205");
  EXPECT_EQ(Text(backup, 28, 12), "3A7C01D60100");
  // The INQUIRY fields keep their fixed widths and padding blanks: 8 bytes from 40, 16 from 48 and
  // 4 from 64, each starting where the last one ends.
  EXPECT_EQ(Text(backup, 40, 8), "Tavik   ");
  EXPECT_EQ(Text(backup, 48, 16), "TK930S DVD-RW   ");
  EXPECT_EQ(Text(backup, 64, 4), "1.02");
  EXPECT_EQ(Text(backup, 68, 10), "TAVIK-0001");
  // The checksum covers the 33024 bytes after the header, flash and CIS block together, and leaves
  // the header itself out.
  EXPECT_EQ(Le32(backup, 88), Crc32(&backup[128], 32768 + 256));
  EXPECT_TRUE(Bytes(backup.begin() + 128, backup.begin() + 128 + 32768) == flash) << "flash";
  EXPECT_TRUE(Bytes(backup.begin() + 128 + 32768, backup.end()) == cis) << "CIS block";
  // Exactly read and write for the owner: a bit for the group or for others fails the comparison,
  // and so does a missing one.
  EXPECT_EQ(std::filesystem::status(dir.File("b.bin")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second run with the same name: nothing is sent, the backup stays.
  const UpdaterRun again = RunUpdaterProgram(
      {.machineFile = machine, .args = {"--yes", "--backup", "b.bin", "A"}, .input = "",
       .logPath = dir.File("log2.json"), .workingDirectory = dir.Path()});
  EXPECT_EQ(again.process.exitStatus, 2);
  EXPECT_EQ(again.process.out, "");
  EXPECT_EQ(again.process.err,
            "tk930s-updater: backup \"b.bin\" cannot be used: it exists already (a backup is never "
            "overwritten)\n");
  ASSERT_TRUE(again.hasLog);
  EXPECT_TRUE(CommandLines(again.log).empty());
  // The refused run must not have touched the first backup, not even by opening it for writing and
  // emptying it.
  EXPECT_TRUE(ReadBytes(dir.File("b.bin")) == backup);
}

// The file named is a link, or in a folder that is missing: refused before
// anything is sent, or (a link to a new name) refused when it is saved,
// before the flash is written.
TEST(BackupFile, ALinkOrAMissingFolderWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(TempDir&)> prepare;
    std::string backup;
    int status;
    // Tells how far the run got. The link is refused with status 2 before any command; the missing
    // folder shows only at saving, with status 8, after the device has been read.
    bool commandsSent;
  };
  const Case cases[] = {
      {"DanglingLink", [](TempDir& d) { std::filesystem::create_symlink(d.File("new.bin"), d.File("link.bin")); },
       "link.bin", 2, false},
      {"MissingFolder", [](TempDir&) {}, "no/such/folder/b.bin", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes flash = DefaultFlash({0x03, 0x20, 0x12, 0x05});
    const std::string machine = WriteMachine(dir, flash, DefaultCis(), "");
    // Has to come before the run, which must find the link already in place.
    c.prepare(dir);
    const UpdaterRun run = RunUpdaterProgram(
        {.machineFile = machine, .args = {"--yes", "--backup", c.backup, "A"}, .input = "",
         .logPath = dir.File("log.json"), .workingDirectory = dir.Path()});
    EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
    EXPECT_EQ(std::count(run.process.err.begin(), run.process.err.end(), '\n'), 1)
        << run.process.err;
    ASSERT_TRUE(run.hasLog);
    EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == flash) << "nothing was written";
    // The link points to this name. Had the program created its backup through the link, the file
    // would exist now.
    EXPECT_FALSE(FileExists(dir.File("new.bin")));
    if (c.commandsSent) {
      // The reads that every run makes, the flash read again to confirm it
      // for the backup, and the bridge access closed again.
      CommandScript expected("pass-through", "E");
      // The access that was opened has to be closed again although the run fails, and no write
      // command may stand between the two.
      expected.Inquiry(36).Inquiry(56).OpenAccess(0x00).CisBackup().FlashReadAll().FlashReadAll().CloseAccess(
          0x01);
      EXPECT_EQ(CommandLines(run.log), expected.Lines());
    } else {
      EXPECT_TRUE(CommandLines(run.log).empty());
    }
  }
}

// --- --log.

TEST(EventLog, OneTimestampedLinePerEventAppended) {
  TempDir dir;
  const std::string machine = WriteMachine(dir, DefaultFlash({0x03, 0x20, 0x12, 0x05}), DefaultCis(), "");
  dir.Write("u.log", std::string("an earlier line\n"));
  for (int run = 0; run < 2; ++run) {
    const UpdaterRun result = RunUpdaterProgram(
        {.machineFile = machine, .args = {"--yes", "--log", "u.log", run == 0 ? "A" : "B"},
         .input = "", .logPath = dir.File("log.json"), .workingDirectory = dir.Path()});
    EXPECT_EQ(result.process.exitStatus, 0);
  }
  std::ifstream file(dir.File("u.log"));
  std::vector<std::string> events;
  std::string line;
  // Takes the earlier line off first: it has no time stamp and would not match the pattern.
  // Finding it intact shows that the log was appended to and not emptied.
  std::getline(file, line);
  EXPECT_EQ(line, "an earlier line");
  // A time in UTC to the second, then a blank; the rest of the line is captured, so the events can
  // be compared although the times differ.
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
  while (std::getline(file, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
    events.push_back(match[1]);
  }
  // Ten events from the update and four from the report. Mode B writes nothing about an image, an
  // attempt or replugging, since it changes nothing.
  const std::vector<std::string> expected = {
      "start: tk930s-updater 1.0.0, mode A, unattended",
      "product found: USB 3A7C:01D6 revision 0100, \"Tavik\" \"TK930S DVD-RW\" \"1.02\"",
      "firmware version read: 3.20.12.5",
      "image version: 3.20.13.3, 27319 bytes (built in)",
      "attempt 1 begins",
      "flash programming: pass 1 begins",
      "flash programming verified after 1 pass",
      "CIS restore verified after 1 pass",
      "replug required: the flash was written; unplug the product's USB cable and AC adapter, "
      "then plug them in again",
      "outcome: updated, exit status 0",
      "start: tk930s-updater 1.0.0, mode B, unattended",
      "product found: USB 3A7C:01D6 revision 0100, \"Tavik\" \"TK930S DVD-RW\" \"1.02\"",
      "firmware version read: 3.20.13.3",
      "outcome: reported, exit status 0",
  };
  EXPECT_EQ(events, expected);
}

// A log that cannot be opened must stop the run before the device sees a command, so that no
// update happens without its record.
TEST(EventLog, ALogThatCannotBeOpenedSendsNothing) {
  struct Case {
    std::string name;
    std::function<void(TempDir&)> prepare;
    std::string log;
    std::string line;
  };
  const Case cases[] = {
      {"Link", [](TempDir& d) {
         // The link's target exists and has content, so a program that followed the link would add
         // to it and be caught by the check at the end of the loop.
         d.Write("real.log", std::string("kept\n"));
         std::filesystem::create_symlink(d.File("real.log"), d.File("u.log"));
       }, "u.log", "tk930s-updater: log \"u.log\" cannot be opened: it is a symbolic link\n"},
      {"Directory", [](TempDir& d) { std::filesystem::create_directory(d.File("u.log")); }, "u.log",
       "tk930s-updater: log \"u.log\" cannot be opened: Is a directory\n"},
      {"MissingFolder", [](TempDir&) {}, "none/u.log",
       "tk930s-updater: log \"none/u.log\" cannot be opened: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = WriteMachine(dir, DefaultFlash({0x03, 0x20, 0x12, 0x05}), DefaultCis(), "");
    c.prepare(dir);
    const UpdaterRun run = RunUpdaterProgram(
        {.machineFile = machine, .args = {"--yes", "--json", "--log", c.log, "A"}, .input = "",
         .logPath = dir.File("log.json"), .workingDirectory = dir.Path()});
    EXPECT_EQ(run.process.exitStatus, 2);
    // Although --json was given, a run refused this early writes no report, as with other errors
    // that exit with 2.
    EXPECT_EQ(run.process.out, "") << "no JSON object";
    EXPECT_EQ(run.process.err, c.line);
    ASSERT_TRUE(run.hasLog);
    EXPECT_TRUE(CommandLines(run.log).empty());
    if (c.name == "Link") {
      const Bytes kept = ReadBytes(dir.File("real.log"));
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept\n");
    }
  }
}

// --- --drive with two products.

TEST(ChosenDrive, TheSecondProductIsUpdatedAndTheFirstLeftAlone) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string drive;  // the commands' drive; "" for none
    std::string err;    // exact, when not empty
  };
  // The letter is accepted in either case, with a colon or without, with a trailing backslash, and
  // after a blank or an equals sign. F: is a drive but no product and Q: does not exist; both give
  // the same message and status 3, while GG is a usage error with status 2.
  const Case cases[] = {
      {"SecondProduct", {"--yes", "--json", "--drive", "G:", "A"}, 0, "G", ""},
      {"SecondProductLowerCase", {"--yes", "--json", "--drive=g", "A"}, 0, "G", ""},
      {"FirstProduct", {"--yes", "--json", "--drive", "E:\\", "A"}, 0, "E", ""},
      {"NotAProduct", {"--yes", "--json", "--drive", "F:", "A"}, 3, "",
       "tk930s-updater: device \"F:\" is not the product\n"},
      {"NoSuchDrive", {"--yes", "--json", "--drive", "Q:", "A"}, 3, "",
       "tk930s-updater: device \"Q:\" is not the product\n"},
      {"NotADriveLetter", {"--yes", "--json", "--drive", "GG", "A"}, 2, "",
       "tk930s-updater: option '--drive' takes a drive letter such as E:, not 'GG'\n"
       "Usage: tk930s-updater [options] [A|B|C [image file]]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes e = DefaultFlash({0x03, 0x20, 0x12, 0x05});
    const Bytes g = DefaultFlash({0x03, 0x20, 0x11, 0x00});
    dir.Write("e-flash.bin", e);
    dir.Write("g-flash.bin", g);
    const std::string machine = dir.Write("machine.json", R"({"drives": [
        {"letter": "C", "type": "fixed"}, {"letter": "F", "type": "removable"}],
      "products": [
        {"letter": "E", "state": {"flash": "e-flash.bin"}},
        {"letter": "G", "state": {"flash": "g-flash.bin"},
         "inquiry": {"vendor": "Tavik", "product": "TK930S DVD", "revision": "1.02"}}]})");
    const UpdaterRun run = RunUpdaterProgram({.machineFile = machine, .args = c.args, .input = "",
                                              .logPath = dir.File("log.json"),
                                              .workingDirectory = dir.Path()});
    EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
    ASSERT_TRUE(run.hasLog);
    const std::vector<std::string> commands = CommandLines(run.log);
    if (!c.err.empty()) {
      EXPECT_EQ(run.process.err, c.err);
    }
    if (c.status == 2) {
      EXPECT_EQ(run.process.out, "");
    } else {
      const json report = OnlyObject(run.process.out);
      EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
      EXPECT_EQ(report["exitStatus"], c.status);
    }
    // No product was chosen, so nothing may have been sent and both flash files must be unchanged.
    // The checks after this block need a chosen drive.
    if (c.drive.empty()) {
      EXPECT_TRUE(commands.empty());
      EXPECT_TRUE(ReadBytes(dir.File("e-flash.bin")) == e);
      EXPECT_TRUE(ReadBytes(dir.File("g-flash.bin")) == g);
      continue;
    }
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(commands.empty());
    for (const std::string& line : commands) {
      // The blank after the drive belongs to the prefix, so only that exact drive matches.
      EXPECT_EQ(line.rfind("pass-through " + c.drive + " ", 0), 0u) << line;
    }
    const Bytes updated = Padded(BuiltInFlashImage());
    EXPECT_TRUE(ReadBytes(dir.File("e-flash.bin")) == (c.drive == "E" ? updated : e));
    EXPECT_TRUE(ReadBytes(dir.File("g-flash.bin")) == (c.drive == "G" ? updated : g));
    const json report = OnlyObject(run.process.out);
    EXPECT_EQ(report["versionBefore"], c.drive == "G" ? "3.20.11.0" : "3.20.12.5");
  }
}

}  // namespace
}  // namespace tk930s_test

namespace tk930s_test {
namespace {

// Whatever bytes the product's INQUIRY holds, the report stays one valid
// JSON object and the log one line per event.
TEST(ProductText, AnyInquiryBytesKeepTheReportAndTheLogWhole) {
  TempDir dir;
  dir.Write("flash.bin", DefaultFlash({0x03, 0x20, 0x12, 0x05}));
  // In this raw string the backslashes belong to JSON and not to C++, so the vendor the emulator
  // reads is Ta"v\k with one quote and one backslash.
  const std::string machine = dir.Write("machine.json", R"({"products": [{"letter": "E",
      "inquiry": {"vendor": "Ta\"v\\k", "product": "TK\n930S\u0001", "revision": "1\t02",
                  "vendorSpecific": "caf\u00e9 }{"},
      "state": {"flash": "flash.bin"}}]})");
  const UpdaterRun run = RunUpdaterProgram(
      {.machineFile = machine, .args = {"--json", "--log", "u.log", "B"}, .input = "",
       .logPath = dir.File("log.json"), .workingDirectory = dir.Path()});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  const json report = OnlyObject(run.process.out);
  ASSERT_FALSE(report.is_discarded()) << run.process.out;
  EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
  // What is printable ASCII stays as it is; any other byte is U+FFFD, with
  // the field's exact bytes in hex beside it (an INQUIRY field is ASCII: a
  // UTF-8 é is two bytes that are not).
  const json& inquiry = report["product"]["inquiry"];
  EXPECT_EQ(inquiry["vendor"], "Ta\"v\\k");
  // The hex field appears only when a byte had to be replaced; a quote or a backslash is printable
  // and needs none.
  EXPECT_FALSE(inquiry.contains("vendorHex"));
  EXPECT_EQ(inquiry["product"], "TK\ufffd930S\ufffd");
  // Eight bytes, with the line feed as 0a and the control byte as 01. The text above shows both as
  // the same character, so only the hex tells them apart.
  EXPECT_EQ(inquiry["productHex"], "544b0a39333053" "01");
  EXPECT_EQ(inquiry["revision"], "1\ufffd02");
  EXPECT_EQ(inquiry["revisionHex"], "31093032");
  EXPECT_EQ(inquiry["vendorSpecific"], "caf\ufffd\ufffd }{");
  EXPECT_EQ(inquiry["vendorSpecificHex"], "636166c3a9207d7b");
  // Looks at the raw output: the replacement character is written there as the six ASCII
  // characters of a JSON escape, so the report itself stays plain ASCII.
  EXPECT_NE(run.process.out.find(R"("vendorSpecific":"caf\ufffd\ufffd }{")"), std::string::npos);

  std::ifstream file(dir.File("u.log"));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(file, line)) lines.push_back(line);
  // The product's text holds a line feed. Written as it is, it would split the product's line in
  // two and make five lines.
  ASSERT_EQ(lines.size(), 4u) << "start, product, version, outcome";
  // Each field stays within its quotes: quotes and backslashes escaped,
  // every other byte that is not printable ASCII as \xNN.
  EXPECT_NE(lines[1].find(R"(product found: USB 3A7C:01D6 revision 0100, "Ta\"v\\k" )"
                          R"("TK\x0A930S\x01" "1\x0902")"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace tk930s_test
