// The typical update on a Windows 9x machine, where the bridge is reached
// through the ASPI manager library instead of SCSI pass-through.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

TEST(AspiMachine, UpdatesTheProductThroughTheAspiManager) {
  TempDir dir;
  const UpdaterRun run = RunUpdaterProgram(
      {std::string(TK930S_SOURCE_DIR) + "/docs/examples/win9x-aspi.json", {"A"}, "y\n",
       dir.File("log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kBanner + TypicalUpdateOutput());
  ASSERT_TRUE(run.hasLog) << run.process.err;
  EXPECT_EQ(DialogLines(run.log), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6",
                                                            "complete 0x40 1", "reconnect 0x30 1"}));

  // The search for E:'s host adapter asks adapter 0 (the internal drive,
  // another identity) and then adapter 1, the product; from then on every
  // command goes to 1:0:0.
  CommandScript expected("aspi", "0:0:0");
  expected.Inquiry(36);
  CommandScript product("aspi", "1:0:0");
  product.Inquiry(36).Inquiry(36).Inquiry(56).OpenAccess(0x00).CisBackup().FlashReadAll();
  product.FlashWriteAll().FlashReadAll().CisWrite().CisRead().CloseAccess(0x01);
  expected.Append(product);
  EXPECT_EQ(CommandLines(run.log), expected.Lines());

  const auto& products = run.log.at("products");
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products.at(0).at("flash").get<std::string>(), Hex(BuiltInFlashImage()));
  ExpectNothingOutstanding(run.log);
}

// A product at LUN 1: the LUN travels in the request block's own field, and
// in byte 1 of the INQUIRY blocks, whose LUN field that is; the bridge's
// vendor command keeps its byte 1 (the register or memory form), so the
// product is reported and updated as at LUN 0.
struct LunRun {
  const char* name;
  const char* mode;
  std::string out;
  std::vector<std::string> dialogs;
  bool updated;
};

class AspiMachineAtLun1 : public ::testing::TestWithParam<LunRun> {};

TEST_P(AspiMachineAtLun1, ReachesTheProductWithItsCommandsUnchanged) {
  const LunRun& row = GetParam();
  TempDir dir;
  const std::string machine = dir.Write("machine.json", R"({
    "os": "9x",
    "drives": [{"letter": "C", "type": "fixed"}],
    "products": [{"letter": "E", "mountedDevicesValue": true,
                  "aspi": {"adapter": 1, "target": 0, "lun": 1}}],
    "opticalDrives": [{"letter": "D", "bus": "internal",
                       "aspi": {"adapter": 0, "target": 0, "lun": 1}}],
    "aspi": {"completion": "pending"}
  })");
  const UpdaterRun run = RunUpdaterProgram({machine, {row.mode}, "y\n", dir.File("log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, row.out);
  ASSERT_TRUE(run.hasLog) << run.process.err;
  EXPECT_EQ(DialogLines(run.log), row.dialogs);

  CommandScript expected("aspi", "0:0:1");
  expected.Inquiry(36, 1);
  CommandScript product("aspi", "1:0:1");
  product.Inquiry(36, 1).Inquiry(36, 1).Inquiry(56, 1).OpenAccess(0x00).CisBackup().FlashReadAll();
  if (row.updated) product.FlashWriteAll().FlashReadAll().CisWrite().CisRead();
  product.CloseAccess(0x01);
  expected.Append(product);
  const std::vector<std::string> lines = CommandLines(run.log);
  EXPECT_EQ(lines, expected.Lines());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" 122000002400 "), std::string::npos) << lines[0];

  const auto& products = run.log.at("products");
  ASSERT_EQ(products.size(), 1u);
  const std::vector<uint8_t> flash = FromHex(products.at(0).at("flash").get<std::string>());
  if (row.updated) {
    EXPECT_EQ(flash, BuiltInFlashImage());
  } else {
    EXPECT_EQ(flash[0x1003], 0x03);
    EXPECT_EQ(flash[0x1005], 0x12) << "the old version stays";
  }
  EXPECT_EQ(products.at(0).at("registers").at("0x00F7"), 0x00);
  EXPECT_EQ(products.at(0).at("registers").at("0x03CF"), 0x02);
  ExpectNothingOutstanding(run.log);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AspiMachineAtLun1,
    ::testing::Values(
        LunRun{"Report", "B",
               "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
               "ODD Info:\n VID:Tavik   \n PID:TK930S          \n REV:1.00\n VSP:\n" +
                   CurrentVersionBlock("3.20.12.5"),
               {}, false},
        LunRun{"Update", "A", kBanner + TypicalUpdateOutput(),
               {"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1", "reconnect 0x30 1"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A real Windows 95/98/Me keeps no HKLM\SYSTEM\MountedDevices, and the scan
// looks for drive letters only there: without the key asked for explicitly,
// a 9x machine with the product finds none, and nothing reaches the bridge.
TEST(AspiMachine, WithoutMountedDevicesNoProductIsFound) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", R"({
    "os": "9x",
    "products": [{"letter": "E", "aspi": {"adapter": 0, "target": 0, "lun": 0}}]
  })");
  for (const char* mode : {"A", "B"}) {
    const UpdaterRun run = RunUpdaterProgram({machine, {mode}, "y\n", dir.File("log.json"), ""});
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_EQ(run.process.out, (std::string(mode) == "A" ? kBanner : "") + kNoProduct);
    ASSERT_TRUE(run.hasLog);
    EXPECT_EQ(CommandLines(run.log), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tk930s_test
