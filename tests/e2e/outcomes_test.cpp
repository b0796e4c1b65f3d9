// Every way the update procedure can end, run as the built program: its
// console lines, dialogs, the commands that reached the bridge, and what the
// flash and CIS block hold afterwards. The exit status is 0 in every case.
#include <functional>

#include <gtest/gtest.h>

#include "emulator/bridge_model.h"
#include "tests/e2e/e2e_expect.h"
#include "tests/e2e/e2e_products.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Changes one byte and keeps the rest of the block at its default, so a run that stops on it can
// only have stopped on the signature. The signature starts at offset 2, which is why its first
// letter is the one replaced.
Bytes BrokenCis() {
  Bytes cis = DefaultCis();
  cis[2] = 'X';  // "XD3CIS"
  return cis;
}

// An image file of 28,000 bytes with the stamp 03 20 14 00.
Bytes FileImage() {
  Bytes image(28000);
  // The cast keeps the low byte of the sum: index 1 gives 18, and index 20 gives 265, stored as 9.
  // The fill has to come before the stamp below, because it would otherwise overwrite offsets
  // 0x1003 to 0x1006.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  image[0x1003] = 0x03;
  image[0x1004] = 0x20;
  image[0x1005] = 0x14;
  image[0x1006] = 0x00;
  return image;
}

// What mode B prints before it touches the CIS block. The ODD lines repeat the inquiry strings
// that the test writes into the machine file, with the vendor padded to 8 characters and the
// product to 16, so the two places must change together.
const std::string kReport =
    "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
    "ODD Info:\n VID:Tavik   \n PID:TK930S DVD-RW   \n REV:1.02\n VSP:TAVIK-0001\n";
// Mode C prints these after the current version and before the question, once the image file has
// been accepted. Size and version follow from FileImage().
const std::string kFileLines = "FW size=28000 Bytes\nTavik FW (BIN FILE):\n VER : 3.20.14.0\n";

// One row is one test. Rows are filled with designated initializers, which must follow the order
// of the fields here, so a field that is moved has to move in the rows too.
struct Outcome {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  Bytes flash;                        // the flash before the run
  Bytes cis;                          // the CIS block before the run
  // Pasted into the product object after a comma that the test adds, so it holds bare "key": value
  // text with no comma or brace around it.
  std::string productExtra;           // more keys of the product, JSON
  std::vector<std::string> args;      // "{image}" stands for the image file
  // With no bytes here the file is not created, but "{image}" still turns into its path. That is
  // how a row names an image that does not exist.
  Bytes imageFile;                    // written when not empty
  // One line for each question, in the order asked: "y\nn\n" accepts the update and then declines
  // the retry.
  std::string input;
  std::string out;
  // Each line is a dialog's name, its flags and the answer it got. In the rows below, 6 goes with
  // a "y" and 7 with an "n".
  std::vector<std::string> dialogs;
  std::function<void(CommandScript&)> commands;  // after the two INQUIRYs
  Bytes finalFlash;
  Bytes finalCis;
  // The waits in the order they were made. The rows expect one for each failed pass, the last one
  // included, and none otherwise.
  std::vector<uint32_t> pauses;
};

// The commands up to the version read, and the teardown.
void Start(CommandScript& s) { s.OpenAccess(0x00).CisBackup().FlashReadAll(); }
// Ends the command list of each row, including those that fail or are refused, so access to the
// bridge is closed on these paths too.
void Stop(CommandScript& s) { s.CloseAccess(0x01); }
// A pass whose read-back does not match is followed by one more FlashWrite(0). A pass that matches
// goes straight on to CisWrite and CisRead, so this helper is only for failing passes.
void FailedPass(CommandScript& s) { s.FlashWriteAll().FlashReadAll().FlashWrite(0); }

// Builds the complete table. The small lambdas and PartialRead fill in what a group of rows has in
// common, and the other rows are written out in full.
std::vector<Outcome> Outcomes() {
  const Bytes old = DefaultFlash({0x03, 0x20, 0x12, 0x05});
  const Bytes latest = DefaultFlash({0x03, 0x20, 0x13, 0x03});  // the stamp over other bytes
  const Bytes current = Padded(BuiltInFlashImage());             // the whole built-in image
  const Bytes file = FileImage();
  const std::vector<std::string> fileArgs = {"C", "{image}"};
  std::vector<Outcome> rows;

  // The arguments, the image file and the "y" would all let an update go ahead, so the signature
  // alone ends these runs. No flash read is expected after the backup, which is why the output has
  // no version line.
  auto cisWrong = [&](const std::string& name, std::vector<std::string> args, std::string out,
                      std::vector<std::string> dialogs) {
    Outcome row{.name = name,
                .flash = old,
                .cis = BrokenCis(),
                .productExtra = "",
                .args = args,
                .imageFile = file,
                .input = "y\n",
                .out = out,
                .dialogs = dialogs,
                .commands = [](CommandScript& s) { s.OpenAccess(0x00).CisBackup().CloseAccess(0x01); },
                .finalFlash = old,
                .finalCis = BrokenCis(),
                .pauses = {}};
    rows.push_back(row);
  };
  cisWrong("CisSignatureWrongModeA", {"A"}, kBanner + "Fail Backup CIS Info\n",
           {"no-drive 0x30 1", "reconnect 0x30 1"});
  // Mode B shows no reconnect dialog, while modes A and C close with one.
  cisWrong("CisSignatureWrongModeB", {"B"}, kReport + "Fail Backup CIS Info\n", {"no-drive 0x30 1"});
  cisWrong("CisSignatureWrongModeC", fileArgs, "Fail Backup CIS Info\n",
           {"no-drive 0x30 1", "reconnect 0x30 1"});

  // Mode B asks nothing, so the "y" stays unread and no dialog appears.
  rows.push_back({.name = "Report",
                  .flash = old,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = {"B"},
                  .imageFile = {},
                  .input = "y\n",
                  .out = kReport + CurrentVersionBlock("3.20.12.5"),
                  .dialogs = {},
                  .commands = [](CommandScript& s) { Start(s), Stop(s); },
                  .finalFlash = old,
                  .finalCis = DefaultCis(),
                  .pauses = {}});

  // Needs the whole built-in image in the flash and not just its stamp; the next two rows have the
  // same version line but other bytes. This ending shows neither a question nor the reconnect
  // dialog.
  rows.push_back({.name = "AlreadyUpToDate",
                  .flash = current,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = {"A"},
                  .imageFile = {},
                  .input = "y\n",
                  .out = kBanner + CurrentVersionA("3.20.13.3") + "The latest firmware has already been applied.\n",
                  .dialogs = {"already-latest 0x30 1"},
                  .commands = [](CommandScript& s) { Start(s), Stop(s); },
                  .finalFlash = current,
                  .finalCis = DefaultCis(),
                  .pauses = {}});
  // The latest stamp over other firmware (an update that stopped half-way)
  // is updated like an older version, after one line that says why.
  const std::string incomplete = "The flash does not hold the complete firmware of this version.\n";
  rows.push_back({.name = "LatestStampOverOtherFirmwareCancelled",
                  .flash = latest,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = {"A"},
                  .imageFile = {},
                  .input = "n\n",
                  .out = kBanner + CurrentVersionA("3.20.13.3") + incomplete + "Update canceled.\n",
                  .dialogs = {"advice 0x30 1", "confirm 0x24 7", "reconnect 0x30 1"},
                  .commands = [](CommandScript& s) { Start(s), Stop(s); },
                  .finalFlash = latest,
                  .finalCis = DefaultCis(),
                  .pauses = {}});
  // The CIS block is written back only after the flash has been read back and matches. The flash
  // ends up equal to `current`, the starting state of AlreadyUpToDate.
  rows.push_back({.name = "LatestStampOverOtherFirmwareUpdated",
                  .flash = latest,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = {"A"},
                  .imageFile = {},
                  .input = "y\n",
                  .out = kBanner + CurrentVersionA("3.20.13.3") + incomplete + "FW update execute.\n" + PassWithProgress() +
                         "Success Firmware update!!\nSuccess Restore CIS Info\n",
                  .dialogs = {"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1", "reconnect 0x30 1"},
                  .commands = [](CommandScript& s) {
                    Start(s);
                    s.FlashWriteAll().FlashReadAll().CisWrite().CisRead();
                    Stop(s);
                  },
                  .finalFlash = current,
                  .finalCis = DefaultCis(),
                  .pauses = {}});

  // A read of the flash that lost chunks: the version line shows what
  // arrived, and the lines after it say what could not be known. Answered
  // No, so the rest is the cancelled run.
  const std::string unread = "The firmware version could not be read from the product.\n";
  const std::string unchecked =
      "The flash could not be read whole, so it could not be checked for the complete firmware "
      "of this version.\n";
  // The flash is read in eight chunks of 4 KiB, counted from 1. Read 2 covers 0x1000 to 0x1FFF and
  // so takes the stamp at 0x1003 with it, which leaves the version at 0.0.0.0.
  const std::string stampChunkLost =
      R"("faultPlan": [{"op": "flash-read", "occurrence": 2, "action": "check-condition"}])";
  // Read 8 covers 0x7000 to 0x7FFF. The stamp has already arrived by then, so the version is
  // right, but the image cannot be compared in full.
  const std::string lastChunkLost =
      R"("faultPlan": [{"op": "flash-read", "occurrence": 8, "action": "check-condition"}])";
  struct PartialRead {
    std::string name;
    Bytes flash;
    std::string productExtra;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> dialogs;
  };
  const std::vector<std::string> cancelledDialogs = {"advice 0x30 1", "confirm 0x24 7",
                                                     "reconnect 0x30 1"};
  // VersionNotReadModeA holds the complete latest image and still reaches the question, because
  // without the stamp the run cannot tell that it is up to date. With an older stamp in mode B,
  // losing the last chunk changes nothing in the output.
  const PartialRead partialReads[] = {
      {.name = "VersionNotReadModeA", .flash = current, .productExtra = stampChunkLost,
       .args = {"A"}, .out = kBanner + CurrentVersionA("0.0.0.0") + unread + "Update canceled.\n",
       .dialogs = cancelledDialogs},
      {.name = "VersionNotReadModeB", .flash = old, .productExtra = stampChunkLost, .args = {"B"},
       .out = kReport + CurrentVersionBlock("0.0.0.0") + unread, .dialogs = {}},
      {.name = "VersionNotReadModeC", .flash = old, .productExtra = stampChunkLost, .args = fileArgs,
       .out = CurrentVersionBlock("0.0.0.0") + unread + kFileLines + "Update canceled.\n",
       .dialogs = cancelledDialogs},
      // The latest stamp arrived, another chunk did not: the flash may well
      // hold the whole image, but that could not be checked.
      {.name = "LatestStampFlashNotReadWhole", .flash = current, .productExtra = lastChunkLost,
       .args = {"A"},
       .out = kBanner + CurrentVersionA("3.20.13.3") + unchecked + "Update canceled.\n",
       .dialogs = cancelledDialogs},
      {.name = "OlderStampFlashNotReadWholeModeB", .flash = old, .productExtra = lastChunkLost,
       .args = {"B"}, .out = kReport + CurrentVersionBlock("3.20.12.5"), .dialogs = {}},
  };
  // The expected commands are those of an undisturbed read: a chunk that fails does not stop the
  // chunks after it. The image file is written for each of these rows, though only mode C names
  // it.
  for (const PartialRead& partial : partialReads) {
    rows.push_back({.name = partial.name,
                    .flash = partial.flash,
                    .cis = DefaultCis(),
                    .productExtra = partial.productExtra,
                    .args = partial.args,
                    .imageFile = file,
                    .input = "n\n",
                    .out = partial.out,
                    .dialogs = partial.dialogs,
                    .commands = [](CommandScript& s) { Start(s), Stop(s); },
                    .finalFlash = partial.flash,
                    .finalCis = DefaultCis(),
                    .pauses = {}});
  }

  // The flash is read before the file is looked at, so the version block comes first and the
  // commands are complete. The flash has the latest stamp over other bytes, yet mode C prints no
  // line about incomplete firmware. The "y" is never used, since the run ends before the question.
  auto rejected = [&](const std::string& name, Bytes image, const std::string& line,
                      const std::string& dialog) {
    rows.push_back({.name = name,
                    .flash = latest,
                    .cis = DefaultCis(),
                    .productExtra = "",
                    .args = fileArgs,
                    .imageFile = image,
                    .input = "y\n",
                    .out = CurrentVersionBlock("3.20.13.3") + line,
                    .dialogs = {dialog, "reconnect 0x30 1"},
                    .commands = [](CommandScript& s) { Start(s), Stop(s); },
                    .finalFlash = latest,
                    .finalCis = DefaultCis(),
                    .pauses = {}});
  };
  rejected("ImageFileMissing", {}, "FW file is not found.\n", "file-not-found 0x30 1");
  // The round brackets matter: Bytes(27135, 0x11) is 27,135 bytes of 0x11, while braces would make
  // a list of two elements.
  rejected("ImageFileTooSmall", Bytes(27135, 0x11), "FW size is too small.\n", "file-too-small 0x30 1");
  // 32,768 bytes is exactly the size of the flash and is still refused, so an accepted image is
  // always smaller than the flash. FileImage(), at 28,000 bytes, lies between the two limits.
  rejected("ImageFileTooBig", Bytes(32768, 0x22), "FW size is too big.\n", "file-too-big 0x30 1");

  rows.push_back({.name = "CancelledModeA",
                  .flash = old,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = {"A"},
                  .imageFile = {},
                  .input = "n\n",
                  .out = kBanner + CurrentVersionA("3.20.12.5") + "Update canceled.\n",
                  .dialogs = {"advice 0x30 1", "confirm 0x24 7", "reconnect 0x30 1"},
                  .commands = [](CommandScript& s) { Start(s), Stop(s); },
                  .finalFlash = old,
                  .finalCis = DefaultCis(),
                  .pauses = {}});
  rows.push_back({.name = "CancelledModeC",
                  .flash = old,
                  .cis = DefaultCis(),
                  .productExtra = "",
                  .args = fileArgs,
                  .imageFile = file,
                  .input = "n\n",
                  .out = CurrentVersionBlock("3.20.12.5") + kFileLines + "Update canceled.\n",
                  .dialogs = {"advice 0x30 1", "confirm 0x24 7", "reconnect 0x30 1"},
                  .commands = [](CommandScript& s) { Start(s), Stop(s); },
                  .finalFlash = old,
                  .finalCis = DefaultCis(),
                  .pauses = {}});

  // Every read-back of the first programming run differs in one byte: four
  // failed passes, the retry question answered Yes, and the second run
  // succeeds.
  rows.push_back(
      {.name = "UpdatedAfterRetryModeC", .flash = old, .cis = DefaultCis(),
       .productExtra = R"("faultPlan": [{"op": "flash-read", "occurrence": 9, "count": 32, "action": "flip-byte", "flipOffset": 100}])",
       .args = fileArgs, .imageFile = file, .input = "y\ny\n",
       .out = CurrentVersionBlock("3.20.12.5") + kFileLines + "FW update execute.\n" +
           PassWithoutProgress() + PassWithoutProgress() + PassWithoutProgress() +
           PassWithoutProgress() + "Fail Firmware update!!\n" + PassWithoutProgress() +
           "Success Firmware update!!\nSuccess Restore CIS Info\n",
       .dialogs = {"advice 0x30 1", "confirm 0x24 6", "failed-retry 0x24 6", "complete 0x40 1",
                   "reconnect 0x30 1"},
       .commands =
           [](CommandScript& s) {
             Start(s);
             // Reads 1 to 8 fetch the version. The fault covers the 32 reads from 9 to 40, which
             // are four passes of eight chunks, so the second run's read-back, 41 to 48, arrives
             // unchanged. A change in the number of passes or chunks has to be matched in the
             // fault plan.
             for (int pass = 0; pass < 4; ++pass) FailedPass(s);
             s.FlashWriteAll().FlashReadAll().CisWrite().CisRead();
             Stop(s);
           },
       .finalFlash = Padded(file), .finalCis = DefaultCis(), .pauses = {2000, 2000, 2000, 2000}});

  // The flash stores no write at all: four failed passes, the retry declined.
  rows.push_back(
      {.name = "FailedRetryDeclinedModeA", .flash = old, .cis = DefaultCis(),
       .productExtra = R"("faultPlan": [{"op": "flash-write", "count": 0, "action": "ignore-write"}])",
       .args = {"A"}, .imageFile = {}, .input = "y\nn\n",
       .out = kBanner + CurrentVersionA("3.20.12.5") + "FW update execute.\n" + PassWithProgress() +
           PassWithProgress() + PassWithProgress() + PassWithProgress() +
           "Fail Firmware update!!\n",
       .dialogs = {"advice 0x30 1", "confirm 0x24 6", "failed-retry 0x24 7", "failed 0x30 1",
                   "reconnect 0x30 1"},
       .commands =
           [](CommandScript& s) {
             Start(s);
             // In this fault plan a count of 0 sets no limit, so each read-back still shows the
             // old firmware. After the last failure the CIS block is not written, and the run goes
             // on to close access.
             for (int pass = 0; pass < 4; ++pass) FailedPass(s);
             Stop(s);
           },
       .finalFlash = old, .finalCis = DefaultCis(), .pauses = {2000, 2000, 2000, 2000}});
  return rows;
}

// Holds nothing but the row. Each test makes its own directory, so rows do not affect one another
// and can run in any order.
class OutcomeTest : public ::testing::TestWithParam<Outcome> {};

TEST_P(OutcomeTest, EndsAsTheTableSays) {
  const Outcome& row = GetParam();
  TempDir dir;
  // The product's state points at these two files. The program loads them at the start and saves
  // into them, so the checks at the end read the same paths.
  dir.Write("flash.bin", row.flash);
  dir.Write("cis.bin", row.cis);
  // Only forms the path; the file exists only if the next line writes it.
  const std::string image = dir.File("image.bin");
  if (!row.imageFile.empty()) dir.Write("image.bin", row.imageFile);
  // The object is left open here so that the row's extra keys can be added, and is closed just
  // before it goes into the machine file.
  std::string product = R"({"letter": "E",
      "inquiry": {"vendor": "Tavik", "product": "TK930S DVD-RW", "revision": "1.02",
                  "vendorSpecific": "TAVIK-0001"},
      "state": {"flash": "flash.bin", "cis": "cis.bin"})";
  if (!row.productExtra.empty()) product += ", " + row.productExtra;
  product += "}";
  const std::string machine = dir.Write(
      "machine.json", R"({"drives": [{"letter": "C", "type": "fixed"}], "products": [)" + product + "]}");
  // A copy, because the row is const and the placeholder has to be replaced by a path that differs
  // from run to run.
  std::vector<std::string> args = row.args;
  for (std::string& arg : args) {
    if (arg == "{image}") arg = image;
  }

  const UpdaterRun run = RunUpdaterProgram(
      {.machineFile = machine, .args = args, .input = row.input, .logPath = dir.File("log.json"), .workingDirectory = ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, row.out);
  // Stops the test here, since the checks below read the log. The program's error output is shown
  // to explain why there is none.
  ASSERT_TRUE(run.hasLog) << run.process.err;
  EXPECT_EQ(DialogLines(run.log), row.dialogs);
  ExpectCaptionsAndNoOwner(run.log);
  // The two INQUIRYs open each run, so they are added here and the row's function appends the
  // rest. The lists are compared whole, so a missing, extra or reordered command fails the test.
  CommandScript expected("pass-through", "E");
  expected.Inquiry(36).Inquiry(56);
  row.commands(expected);
  EXPECT_EQ(CommandLines(run.log), expected.Lines());
  EXPECT_EQ(run.log.at("pauses").get<std::vector<uint32_t>>(), row.pauses);
  // Compared inside EXPECT_TRUE so that a failure prints a short message and not both 32 KiB
  // contents.
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == row.finalFlash) << "flash differs";
  EXPECT_TRUE(ReadBytes(dir.File("cis.bin")) == row.finalCis) << "CIS block differs";
  const auto& registers = run.log.at("products").at(0).at("registers");
  // The same two register values are expected for each row, so a path that leaves the bridge in
  // another state fails here even when its output is right.
  EXPECT_EQ(registers.at("0x03CF"), 0x02);
  EXPECT_EQ(registers.at("0x00F7"), 0x00);
  ExpectNothingOutstanding(run.log);
}

// Without the name function the tests would be numbered, and adding a row in the middle would
// rename those after it.
INSTANTIATE_TEST_SUITE_P(UpdateProcedure, OutcomeTest, ::testing::ValuesIn(Outcomes()),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return info.param.name; });

}  // namespace
}  // namespace tk930s_test
