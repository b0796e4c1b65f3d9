// The built program against a bridge that answers a command with a status
// other than GOOD, through SCSI pass-through and through the ASPI manager:
// the command has failed whatever the byte, so a register read that failed
// writes nothing back and a chunk read that failed fails its pass.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

// The two ways the program reaches the bridge, each with its machine file
// (the product is E: at ASPI address 1:0:0) and the place its commands are
// logged under.
struct Transport {
  const char* name;
  const char* machineHead;  // the machine file up to the product's own keys
  const char* logged;       // transport as the log names it
  const char* where;        // drive letter or adapter:target:lun
};

const Transport kPassThrough = {
    "PassThrough", R"({"drives": [{"letter": "C", "type": "fixed"}], "products": [{"letter": "E", )",
    "pass-through", "E"};
const Transport kAspi = {
    "Aspi",
    R"({"os": "9x", "drives": [{"letter": "C", "type": "fixed"}], "aspi": {"completion": "pending"},
        "products": [{"letter": "E", "mountedDevicesValue": true,
                      "aspi": {"adapter": 1, "target": 0, "lun": 0}, )",
    "aspi", "1:0:0"};

// What the ASPI search sends before the product's commands: the INQUIRY
// that finds its host adapter.
CommandScript Opening(const Transport& transport) {
  CommandScript script(transport.logged, transport.where);
  if (std::string(transport.name) == "Aspi") script.Inquiry(36);
  return script.Inquiry(36).Inquiry(56);
}

const std::string kReport =
    "USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n"
    "ODD Info:\n VID:Tavik   \n PID:TK930S          \n REV:1.00\n VSP:\n";

struct StatusRow {
  const Transport* transport;
  uint8_t status;
};

std::string RowName(const ::testing::TestParamInfo<StatusRow>& info) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", info.param.status);
  return std::string(info.param.transport->name) + "Status" + hex;
}

std::vector<StatusRow> Rows(std::initializer_list<uint8_t> statuses) {
  std::vector<StatusRow> rows;
  for (const Transport* transport : {&kPassThrough, &kAspi}) {
    for (uint8_t status : statuses) rows.push_back({transport, status});
  }
  return rows;
}

// Statuses that a mask of the status byte would take for GOOD, those it
// would change, and CHECK CONDITION itself.
const std::initializer_list<uint8_t> kFailingStatuses = {0x02, 0x08, 0x18, 0x28, 0x40,
                                                         0x20, 0x60, 0xC0, 0xE1, 0x01, 0xFF};

UpdaterRun RunWithFault(TempDir& dir, const Transport& transport, const std::string& productKeys,
                        const std::string& mode, const std::string& input) {
  const std::string machine =
      dir.Write("machine.json", std::string(transport.machineHead) + productKeys + "}]}");
  return RunUpdaterProgram({machine, {mode}, input, dir.File("log.json"), ""});
}

std::string StatusText(uint8_t status) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", status);
  return text;
}

// Register 0x00F7 holds 0xA0; its read at the opening fails. Nothing is
// written to it, at the opening or at the teardown, which reads 0xA0 again.
class FailedRegisterRead : public ::testing::TestWithParam<StatusRow> {};

TEST_P(FailedRegisterRead, WritesNothingOverTheRegister) {
  const StatusRow& row = GetParam();
  TempDir dir;
  const UpdaterRun run = RunWithFault(
      dir, *row.transport,
      R"("registers": {"0x00F7": "0xA0"}, "faultPlan": [{"op": "register-read", "status": ")" +
          StatusText(row.status) + R"("}])",
      "B", "");
  EXPECT_EQ(run.process.exitStatus, 0);
  ASSERT_TRUE(run.hasLog) << run.process.err;
  EXPECT_EQ(run.process.out, kReport + CurrentVersionBlock("3.20.12.5"));
  CommandScript expected = Opening(*row.transport);
  expected.RegisterWrite(0x03CF, 0x00).RegisterReadF7().CisBackup().FlashReadAll();
  expected.CloseAccess(0xA0);
  EXPECT_EQ(CommandLines(run.log), expected.Lines());
  const auto& registers = run.log.at("products").at(0).at("registers");
  EXPECT_EQ(registers.at("0x00F7"), 0xA0) << "the register's other bits are kept";
  EXPECT_EQ(registers.at("0x03CF"), 0x02);
  ExpectNothingOutstanding(run.log);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedRegisterRead, ::testing::ValuesIn(Rows(kFailingStatuses)),
                         RowName);

// The last chunk read of the read-back fails. That chunk of the image is all
// zero, as the read-back buffer is before the read, so only the failed read
// can fail the pass: the first chunk is blanked, and the second pass
// programs the flash.
class FailedChunkRead : public ::testing::TestWithParam<StatusRow> {};

TEST_P(FailedChunkRead, FailsThePass) {
  const StatusRow& row = GetParam();
  TempDir dir;
  const UpdaterRun run = RunWithFault(
      dir, *row.transport,
      R"("faultPlan": [{"op": "flash-read", "occurrence": 16, "status": ")" + StatusText(row.status) +
          R"("}])",
      "A", "y\n");
  EXPECT_EQ(run.process.exitStatus, 0);
  EXPECT_EQ(run.process.out, kBanner + CurrentVersionA("3.20.12.5") + "FW update execute.\n" +
                                 PassWithProgress() + PassWithProgress() +
                                 "Success Firmware update!!\nSuccess Restore CIS Info\n");
  ASSERT_TRUE(run.hasLog) << run.process.err;
  EXPECT_EQ(DialogLines(run.log), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6",
                                                            "complete 0x40 1", "reconnect 0x30 1"}));
  CommandScript expected = Opening(*row.transport);
  expected.OpenAccess(0x00).CisBackup().FlashReadAll();
  expected.FlashWriteAll().FlashReadAll().FlashWrite(0);
  expected.FlashWriteAll().FlashReadAll().CisWrite().CisRead().CloseAccess(0x01);
  EXPECT_EQ(CommandLines(run.log), expected.Lines());
  EXPECT_EQ(run.log.at("pauses").get<std::vector<uint32_t>>(), std::vector<uint32_t>{2000});
  EXPECT_EQ(run.log.at("products").at(0).at("flash").get<std::string>(), Hex(BuiltInFlashImage()));
  ExpectNothingOutstanding(run.log);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedChunkRead,
                         ::testing::ValuesIn(Rows({0x02, 0x40, 0x20, 0x60, 0xC0, 0xE1, 0x01, 0x28})),
                         RowName);

// A status that does not fit in a byte is refused with the machine file's
// one-line error.
TEST(FaultPlanStatus, AStatusBeyondAByteIsRefused) {
  TempDir dir;
  const UpdaterRun run =
      RunWithFault(dir, kPassThrough, R"("faultPlan": [{"op": "register-read", "status": 256}])",
                   "B", "");
  EXPECT_EQ(run.process.exitStatus, 2);
  EXPECT_EQ(run.process.out, "");
  EXPECT_NE(run.process.err.find(", at /products/0/faultPlan/0/status: integer out of range (at most 255)"),
            std::string::npos)
      << run.process.err;
  EXPECT_FALSE(run.hasLog);
}

}  // namespace
}  // namespace tk930s_test
