// The typical run: mode A on a product at an older firmware on E:, on a
// machine file with saved state and on the built-in default machine.
#include <gtest/gtest.h>

#include "emulator/bridge_model.h"
#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

std::vector<std::string> TypicalCommands() {
  CommandScript script("pass-through", "E");
  script.Inquiry(36).Inquiry(56).OpenAccess(0x00).CisBackup().FlashReadAll();
  script.FlashWriteAll().FlashReadAll().CisWrite().CisRead().CloseAccess(0x01);
  return script.Lines();
}

const std::vector<std::string> kTypicalDialogs = {"advice 0x30 1", "confirm 0x24 6",
                                                  "complete 0x40 1", "reconnect 0x30 1"};

TEST(TypicalRun, UpdatesTheProductOnEByteForByte) {
  TempDir dir;
  TempDir elsewhere;  // the working directory: state paths resolve against the file
  const std::string machine = dir.Write("machine.json", R"({
    "drives": [{"letter": "C", "type": "fixed"}],
    "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin"}}]
  })");
  const UpdaterRun run = RunUpdaterProgram(
      {machine, {"A"}, "y\n", dir.File("log.json"), elsewhere.Path()});

  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kBanner + TypicalUpdateOutput());
  ASSERT_TRUE(run.hasLog);
  EXPECT_EQ(DialogLines(run.log), kTypicalDialogs);
  ExpectCaptionsAndNoOwner(run.log);
  EXPECT_EQ(CommandLines(run.log), TypicalCommands());

  // Every command went through buffered pass-through with its 300 s limit.
  for (const auto& command : run.log.at("commands")) {
    EXPECT_EQ(command.at("timeoutSeconds"), 300);
    EXPECT_EQ(command.at("status"), 0);
  }
  // The eight chunk writes carry the built-in image, zero-padded to 32 KiB;
  // the CIS write carries the block read at the start.
  const std::vector<uint8_t> image = BuiltInFlashImage();
  const auto& commands = run.log.at("commands");
  for (size_t chunk = 0; chunk < 8; ++chunk) {
    EXPECT_EQ(commands.at(15 + chunk).at("dataOut").get<std::string>(),
              Hex(image.data() + chunk * 4096, 4096))
        << "chunk " << chunk;
  }
  const auto cis = emu::DefaultCisBlock();
  EXPECT_EQ(commands.at(31).at("dataOut").get<std::string>(), Hex(cis.data(), cis.size()));
  EXPECT_TRUE(run.log.at("pauses").empty());
  ExpectNothingOutstanding(run.log);

  // The device keeps the new firmware and its CIS block; access is closed.
  EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")), image);
  EXPECT_EQ(ReadBytes(dir.File("state/cis.bin")), std::vector<uint8_t>(cis.begin(), cis.end()));
  const auto& product = run.log.at("products").at(0);
  EXPECT_EQ(product.at("flashVersion"), "3.20.13.3");
  EXPECT_EQ(product.at("registers").at("0x03CF"), 0x02);
  EXPECT_EQ(product.at("registers").at("0x00F7"), 0x00);
  EXPECT_FALSE(FileExists(elsewhere.File("state")));
}

TEST(TypicalRun, DefaultMachineRunsTheSameUpdateWithNoArguments) {
  TempDir dir;
  const UpdaterRun run = RunUpdaterProgram({"", {}, "y\n", dir.File("log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kBanner + TypicalUpdateOutput());
  ASSERT_TRUE(run.hasLog);
  EXPECT_EQ(DialogLines(run.log), kTypicalDialogs);
  EXPECT_EQ(CommandLines(run.log), TypicalCommands());
  EXPECT_EQ(run.log.at("products").at(0).at("flash").get<std::string>(), Hex(BuiltInFlashImage()));
  ExpectNothingOutstanding(run.log);
}

}  // namespace
}  // namespace tk930s_test
