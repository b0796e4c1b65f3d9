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

}  // namespace
}  // namespace tk930s_test
