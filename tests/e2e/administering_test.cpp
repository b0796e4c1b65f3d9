// Administering drives with the built emulated program: listing every
// product without a vendor command, running on all of them at once,
// rehearsing without writing, and restoring a backup; the flash and the
// CIS block left behind, the commands each drive got and the reports.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_products.h"
#include "tests/e2e/report_checks.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

const Bytes kOldFlash = DefaultFlash({0x03, 0x20, 0x12, 0x05});

// A machine with products on the letters given, each with its own flash
// state file <letter>.bin; extra[i], when not empty, is more of product i's
// JSON members.
std::string WriteProducts(TempDir& dir, const std::string& letters,
                          const std::vector<std::string>& extra = {}) {
  std::string products;
  for (size_t i = 0; i < letters.size(); ++i) {
    const std::string letter(1, letters[i]);
    dir.Write(letter + ".bin", kOldFlash);
    if (!products.empty()) products += ",";
    products += R"({"letter": ")" + letter + R"(", "state": {"flash": ")" + letter + R"(.bin"})";
    if (i < extra.size() && !extra[i].empty()) products += ", " + extra[i];
    products += "}";
  }
  return dir.Write("machine.json", R"({"drives": [{"letter": "C", "type": "fixed"}], "products": [)" +
                                       products + "]}");
}

const std::string kNeverVerifies =
    R"("faultPlan": [{"op": "flash-write", "occurrence": 1, "count": 0, "action": "ignore-write"}])";

UpdaterRun RunIn(TempDir& dir, const std::string& machine, const std::vector<std::string>& args,
               const std::string& input = "") {
  return RunUpdaterProgram({.machineFile = machine, .args = args, .input = input,
                            .logPath = dir.File("run.json"), .workingDirectory = dir.Path()});
}

// The drives that vendor commands reached, and whether any of them wrote
// the flash or the CIS area (the 0xEE memory form, data out).
struct Traffic {
  std::vector<std::string> vendorDrives;
  bool memoryWritten = false;
  bool anyVendorCommand = false;
};

Traffic TrafficOf(const UpdaterRun& run) {
  Traffic traffic;
  for (const std::string& line : CommandLines(run.log)) {
    // "pass-through E <CDB> <direction> <length> ..."
    const std::string drive = line.substr(13, 1);
    const std::string cdb = line.substr(15, line.find(' ', 15) - 15);
    if (cdb.rfind("EE", 0) != 0) continue;
    traffic.anyVendorCommand = true;
    if (std::find(traffic.vendorDrives.begin(), traffic.vendorDrives.end(), drive) ==
        traffic.vendorDrives.end()) {
      traffic.vendorDrives.push_back(drive);
    }
    if (cdb.rfind("EE80", 0) == 0 && line.find(" out ") != std::string::npos) {
      traffic.memoryWritten = true;
    }
  }
  return traffic;
}

struct ListCase {
  const char* name;
  std::string letters;
  int status;
};

// --list: every product, where it is and what it says, with nothing sent
// to any but INQUIRY.
TEST(ListProducts, EveryProductWithoutAVendorCommand) {
  const ListCase cases[] = {{"None", "", 3}, {"Two", "EG", 0}, {"Three", "EFG", 0}};
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = WriteProducts(dir, c.letters);
    const UpdaterRun run = RunIn(dir, machine, {"--list", "--json"});
    EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
    const json list = OnlyObject(run.process.out);
    ASSERT_FALSE(list.is_discarded()) << run.process.out;
    EXPECT_EQ(SchemaErrors(list, "list-report.schema.json"), std::vector<std::string>());
    ASSERT_EQ(list["products"].size(), c.letters.size());
    for (size_t i = 0; i < c.letters.size(); ++i) {
      EXPECT_EQ(list["products"][i]["location"]["drive"], std::string(1, c.letters[i]) + ":");
      EXPECT_EQ(list["products"][i]["inquiry"]["vendor"], "Tavik");
      EXPECT_EQ(list["products"][i]["usb"]["vendorId"], "3A7C");
    }
    ASSERT_TRUE(run.hasLog);
    EXPECT_FALSE(TrafficOf(run).anyVendorCommand) << "no register written, no flash read";
    for (const std::string& line : CommandLines(run.log)) {
      EXPECT_NE(line.find(" 12"), std::string::npos) << "only INQUIRY: " << line;
    }
    // The console says the same in lines, on standard error under --json.
    for (char letter : c.letters) {
      EXPECT_NE(run.process.err.find(std::string(1, letter) + ": USB 3A7C:01D6 revision 0100"),
                std::string::npos)
          << run.process.err;
    }
  }
}

struct BatchCase {
  const char* name;
  std::string letters;
  std::vector<std::string> extra;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> outcomes;  // per product, in letter order
  std::vector<bool> updated;          // the product's flash holds the image afterwards
};

// --all: every product at once, each on its own; the one that fails does not
// stop the others, and the batch ends with the worst status.
TEST(EveryProduct, AtOnceEachOnItsOwn) {
  const BatchCase cases[] = {
      {"ThreeUpdated", "EFG", {}, {"--all", "--yes", "--json", "A"}, 0,
       {"updated", "updated", "updated"}, {true, true, true}},
      {"OneOfThreeNeverVerifies", "EFG", {"", kNeverVerifies, ""},
       {"--all", "--yes", "--json", "A"}, 6, {"updated", "update-failed", "updated"},
       {true, false, true}},
      {"TwoReported", "EG", {}, {"--all", "--yes", "--json", "B"}, 0, {"reported", "reported"},
       {false, false}},
      {"DryRunWritesNothing", "EFG", {}, {"--all", "--dry-run", "--json", "A"}, 0,
       {"would-update", "would-update", "would-update"}, {false, false, false}},
      {"NoProduct", "", {}, {"--all", "--yes", "--json", "A"}, 3, {}, {}},
  };
  const Bytes updated = Padded(BuiltInFlashImage());
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = WriteProducts(dir, c.letters, c.extra);
    const UpdaterRun run = RunIn(dir, machine, c.args);
    EXPECT_EQ(run.process.exitStatus, c.status) << run.process.err;
    const json batch = OnlyObject(run.process.out);
    ASSERT_FALSE(batch.is_discarded()) << run.process.out;
    EXPECT_EQ(SchemaErrors(batch, "batch-report.schema.json"), std::vector<std::string>());
    EXPECT_EQ(batch["exitStatus"], c.status);
    ASSERT_EQ(batch["runs"].size(), c.letters.size());
    for (size_t i = 0; i < c.letters.size(); ++i) {
      const std::string letter(1, c.letters[i]);
      const json& report = batch["runs"][i];
      EXPECT_EQ(report["location"]["drive"], letter + ":");
      EXPECT_EQ(report["outcome"], c.outcomes[i]);
      EXPECT_EQ(ReadBytes(dir.File(letter + ".bin")) == updated, c.updated[i]) << letter;
      // Each run's console lines carry its drive.
      if (c.args.back() == "A" && !c.letters.empty()) {
        EXPECT_NE(run.process.err.find(letter + ": Firmware Version (CURRENT):3.20.12.5\n"),
                  std::string::npos)
            << run.process.err;
      }
    }
    ASSERT_TRUE(run.hasLog);
    const Traffic traffic = TrafficOf(run);
    std::vector<std::string> letters;
    for (char letter : c.letters) letters.emplace_back(1, letter);
    std::vector<std::string> reached = traffic.vendorDrives;
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, letters) << "every product, and nothing else, got its vendor commands";
    if (c.args[1] == "--dry-run" || c.args.back() == "B") {
      EXPECT_FALSE(traffic.memoryWritten);
    }
  }
}

// --all asks no question for every product: it needs --yes or --dry-run,
// and --backup is then a folder with one new file per product.
TEST(EveryProduct, BackupsInAFolderOneFilePerProduct) {
  TempDir dir;
  const std::string machine = WriteProducts(dir, "EG");
  const UpdaterRun refused = RunIn(dir, machine, {"--all", "A"});
  EXPECT_EQ(refused.process.exitStatus, 2);
  EXPECT_NE(refused.process.err.find("option '--all' needs --yes or --dry-run"), std::string::npos)
      << refused.process.err;
  const UpdaterRun notAFolder = RunIn(dir, machine, {"--all", "--yes", "--backup", "b.bin", "A"});
  EXPECT_EQ(notAFolder.process.exitStatus, 2) << notAFolder.process.err;
  dir.Write("backups/placeholder", std::string());
  const UpdaterRun run = RunIn(dir, machine, {"--all", "--yes", "--json", "--backup", "backups", "A"});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  const json batch = OnlyObject(run.process.out);
  ASSERT_EQ(batch["runs"].size(), 2u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("backups"))) {
    const std::string name = entry.path().filename().string();
    if (name == "placeholder") continue;
    ++files;
    EXPECT_TRUE(name.rfind("E-", 0) == 0 || name.rfind("G-", 0) == 0) << name;
    const Bytes backup = ReadBytes(entry.path().string());
    ASSERT_EQ(backup.size(), 33152u);
    EXPECT_TRUE(Bytes(backup.begin() + 128, backup.begin() + 128 + 32768) == kOldFlash) << name;
  }
  EXPECT_EQ(files, 2u);
}

struct DryRunCase {
  const char* name;
  Bytes flash;
  std::vector<std::string> args;
  std::string outcome;
  std::optional<bool> imageInFlash;
  std::string line;  // the console holds it
};

// --dry-run: everything up to the question, and nothing written to the
// flash or the CIS area; it says what the run would do.
TEST(DryRun, SaysWhatWouldBeDoneAndWritesNothing) {
  const Bytes latestStampOldBytes = DefaultFlash({0x03, 0x20, 0x13, 0x03});
  const DryRunCase cases[] = {
      {"WouldUpdate", kOldFlash, {"--dry-run", "--json", "A"}, "would-update", false,
       "Dry run: the update would write the firmware 3.20.13.3 over 3.20.12.5; nothing was "
       "written.\nThe flash does not hold this image.\n"},
      {"AlreadyCurrent", Padded(BuiltInFlashImage()), {"--dry-run", "--json", "A"},
       "already-current", std::nullopt, "The latest firmware has already been applied.\n"},
      {"LatestStampButNotTheImage", latestStampOldBytes, {"--dry-run", "--json", "A"},
       "would-update", false, "The flash does not hold the complete firmware of this version.\n"},
      {"FromFileAlreadyInFlash", Padded(FileImage()), {"--dry-run", "--json", "C", "image.bin"},
       "would-update", true, "The flash already holds this image over its 28000 bytes.\n"},
  };
  for (const DryRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string machine = WriteMachine(dir, c.flash, DefaultCis(), "");
    dir.Write("image.bin", FileImage());
    const UpdaterRun run = RunIn(dir, machine, c.args);
    EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
    const json report = OnlyObject(run.process.out);
    ASSERT_FALSE(report.is_discarded()) << run.process.out;
    EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
    EXPECT_EQ(report["dryRun"], true);
    EXPECT_EQ(report["outcome"], c.outcome);
    EXPECT_EQ(report["imageInFlash"], c.imageInFlash ? json(*c.imageInFlash) : json());
    EXPECT_EQ(report["replugRequired"], false);
    EXPECT_NE(run.process.err.find(c.line), std::string::npos) << run.process.err;
    ASSERT_TRUE(run.hasLog);
    EXPECT_FALSE(TrafficOf(run).memoryWritten);
    EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == c.flash);
    EXPECT_TRUE(ReadBytes(dir.File("cis.bin")) == DefaultCis());
    EXPECT_TRUE(DialogLines(run.log).size() <= 1) << "no question, no notice to reconnect";
  }
}

// --restore: an update whose image is a backup's flash. After an update, the
// backup brings the old flash back byte for byte, and the next report shows
// the old version.
TEST(Restore, BringsBackTheFlashOfTheBackup) {
  TempDir dir;
  const std::string machine = WriteMachine(dir, kOldFlash, DefaultCis(), "");
  ASSERT_EQ(RunIn(dir, machine, {"--yes", "--backup", "b.bin", "A"}).process.exitStatus, 0);
  ASSERT_TRUE(ReadBytes(dir.File("flash.bin")) == Padded(BuiltInFlashImage()));
  const UpdaterRun run = RunIn(dir, machine, {"--yes", "--json", "--restore", "b.bin"});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  const json report = OnlyObject(run.process.out);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(SchemaErrors(report), std::vector<std::string>());
  EXPECT_EQ(report["mode"], "restore");
  EXPECT_EQ(report["outcome"], "updated");
  EXPECT_EQ(report["versionAfter"], "3.20.12.5");
  EXPECT_EQ(report["image"]["size"], 32768);
  EXPECT_EQ(report["replugRequired"], true);
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == kOldFlash) << "the old flash, byte for byte";
  EXPECT_TRUE(ReadBytes(dir.File("cis.bin")) == DefaultCis());
  const UpdaterRun after = RunIn(dir, machine, {"B"});
  EXPECT_NE(after.process.out.find(" VER : 3.20.12.5\n"), std::string::npos) << after.process.out;
}

// A restore writes the product's own CIS block back, as every update does:
// when the backup's differs, a line says so and the backup's is not
// written.
TEST(Restore, KeepsTheProductsOwnCisBlock) {
  TempDir source;
  Bytes otherCis = DefaultCis();
  otherCis[100] ^= 0x5A;
  const std::string sourceMachine = WriteMachine(source, kOldFlash, otherCis, "");
  ASSERT_EQ(RunIn(source, sourceMachine, {"--yes", "--backup", "b.bin", "B"}).process.exitStatus, 0);
  TempDir dir;
  const std::string machine = WriteMachine(dir, Padded(BuiltInFlashImage()), DefaultCis(), "");
  dir.Write("b.bin", ReadBytes(source.File("b.bin")));
  const UpdaterRun run = RunIn(dir, machine, {"--yes", "--restore", "b.bin"});
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;
  EXPECT_NE(run.process.out.find("The product's CIS block differs from the backup's; the product's "
                                 "own block is kept.\n"),
            std::string::npos)
      << run.process.out;
  EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == kOldFlash);
  EXPECT_TRUE(ReadBytes(dir.File("cis.bin")) == DefaultCis());
}

struct RefusedBackup {
  const char* name;
  std::function<Bytes(Bytes)> spoil;  // the good backup, spoiled
  bool otherProduct;                  // taken from a product with other INQUIRY fields
  std::string why;                    // the error line holds it
  bool vendorCommands;                // a foreign product is asked its INQUIRY first
};

// A corrupt, truncated or foreign backup is refused, with status 4 and
// nothing written; a file that is no backup sends nothing at all.
TEST(Restore, RefusesWhatIsNotThisProductsBackup) {
  const RefusedBackup cases[] = {
      {"Truncated", [](Bytes b) { b.resize(33000); return b; }, false,
       "it is 33000 bytes, not 33152", false},
      {"Corrupt", [](Bytes b) { b[200] ^= 0x01; return b; }, false,
       "its CRC-32 does not match its contents", false},
      {"NotABackup", [](Bytes b) { b[0] = 'X'; return b; }, false,
       "it does not begin with the backup's magic TK930SBK", false},
      {"Foreign", [](Bytes b) { return b; }, true, "is of another product", false},
  };
  for (const RefusedBackup& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir source;
    // WriteProducts' products answer INQUIRY with the default fields,
    // WriteMachine's with others.
    const std::string sourceMachine = c.otherProduct ? WriteProducts(source, "E")
                                                     : WriteMachine(source, kOldFlash, DefaultCis(), "");
    ASSERT_EQ(RunIn(source, sourceMachine, {"--yes", "--backup", "b.bin", "B"}).process.exitStatus, 0);
    TempDir dir;
    const Bytes flash = Padded(BuiltInFlashImage());
    const std::string machine = WriteMachine(dir, flash, DefaultCis(), "");
    dir.Write("b.bin", c.spoil(ReadBytes(source.File("b.bin"))));
    const UpdaterRun run = RunIn(dir, machine, {"--yes", "--json", "--restore", "b.bin"});
    EXPECT_EQ(run.process.exitStatus, 4) << run.process.err;
    EXPECT_NE(run.process.err.find(c.why), std::string::npos) << run.process.err;
    const json report = OnlyObject(run.process.out);
    EXPECT_EQ(report["outcome"], "image-rejected");
    EXPECT_EQ(report["replugRequired"], false);
    ASSERT_TRUE(run.hasLog);
    EXPECT_EQ(TrafficOf(run).anyVendorCommand, c.vendorCommands);
    if (std::string(c.name) != "Foreign") {
      EXPECT_TRUE(CommandLines(run.log).empty());
    }
    EXPECT_TRUE(ReadBytes(dir.File("flash.bin")) == flash);
  }
}

}  // namespace
}  // namespace tk930s_test
