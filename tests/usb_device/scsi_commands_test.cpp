// Each command a kernel sends while probing and polling, carried through the
// bulk-only transport, answered with the exact data, status, residue and
// sense; and the bridge's vendor command reaching the bridge model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "emulator/bridge_model.h"
#include "tests/usb_device/usbip_client.h"

namespace {

using tk930s_test::DeviceUnderTest;
using Bytes = std::vector<uint8_t>;

// Builds the 18-byte fixed-format sense block. Byte 7 counts the bytes that follow it, so 18 - 8 =
// 10. Results are compared with the whole block, so a stray non-zero byte anywhere else fails a
// test too.
Bytes Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  Bytes sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// Fetches the pending sense over the same transport as the other commands. Fetching uses it up: a
// second call gets the no-sense block, so call this once for each failure under test.
Bytes RequestSense(DeviceUnderTest& dut) {
  const auto result = dut.Scsi({0x03, 0, 0, 0, 18, 0}, true, 18);
  EXPECT_EQ(result.csw.status, 0);
  return result.data;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes its first argument by value, so it can append to that copy and return it. This lets calls
// nest when a header and several parts are put together.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The page's second byte, 0x14, counts the 20 bytes after it, so the page is 22 bytes long. Behind
// the 8-byte header of MODE SENSE(10) that makes 30, and the header's length field says 0x1C (28)
// because it leaves out its own two bytes. Behind the 4-byte header of MODE SENSE(6) it makes 26,
// given as 0x19 (25).
const Bytes kCapabilitiesPage{0x2A, 0x14, 0x3B, 0x00, 0x71, 0x1F, 0x29, 0x00, 0x1B, 0x90, 0x01,
                              0x00, 0x04, 0x00, 0x1B, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The fourth byte gives the 8 bytes that follow: two profile entries of four bytes each. This
// feature and the next take 12 bytes apiece.
const Bytes kProfileList{0x00, 0x00, 0x03, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00};
const Bytes kCoreFeature{0x00, 0x01, 0x0B, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
const Bytes kNoSense = Sense(0, 0, 0);

// One row of the table. The length is what the transport announces, apart from the allocation
// length inside the command block. The residue is the announced length less the data carried: the
// page list returns 6 of 255 bytes and leaves 249, and a refused read leaves the whole length.
struct CommandCase {
  const char* name;
  Bytes cdb;
  bool in;
  uint32_t length;
  uint8_t status;    // CSW status: 0 passed, 1 failed
  Bytes data;        // exactly what the data phase carries
  uint32_t residue;
  Bytes sense;       // what REQUEST SENSE returns next
};

TEST(DriveCommands, AnswersOfTheProbeAndPollCommands) {
  // Length fields describe the full answer even when it is cut. GET CONFIGURATION has 8 + 12 + 12
  // = 32 bytes and says 0x1C (28), leaving out the field's own four bytes, and the header-only row
  // still says 0x1C. In MODE SENSE the top two bits of the page byte choose the kind of values:
  // 0x6A is 0x40 with page 0x2A, and 0xEA is 0xC0 with the same page.
  const CommandCase cases[] = {
      {"TEST UNIT READY without a disc", {0x00, 0, 0, 0, 0, 0}, false, 0, 1, {}, 0, Sense(2, 0x3A, 0)},
      {"READ CAPACITY without a disc", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8, 1, {}, 8,
       Sense(2, 0x3A, 0)},
      {"VPD page list", {0x12, 0x01, 0x00, 0x00, 0xFF, 0}, true, 255, 0, {5, 0, 0, 2, 0x00, 0x80}, 249,
       kNoSense},
      {"VPD unit serial number", {0x12, 0x01, 0x80, 0x00, 0xFF, 0}, true, 255, 0,
       Join({5, 0x80, 0, 12}, Text("012345678945")), 239, kNoSense},
      {"VPD page not offered", {0x12, 0x01, 0x83, 0x00, 0xFF, 0}, true, 255, 1, {}, 255,
       Sense(5, 0x24, 0)},
      {"VPD list cut to the allocation length", {0x12, 0x01, 0x00, 0x00, 0x04, 0}, true, 255, 0,
       {5, 0, 0, 2}, 251, kNoSense},
      {"MODE SENSE(10) capabilities page", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0}, true, 255, 0,
       Join({0, 0x1C, 0, 0, 0, 0, 0, 0}, kCapabilitiesPage), 225, kNoSense},
      {"MODE SENSE(6) all pages", {0x1A, 0, 0x3F, 0, 0xFF, 0}, true, 255, 0,
       Join({0x19, 0, 0, 0}, kCapabilitiesPage), 229, kNoSense},
      {"MODE SENSE(10) changeable values",
       {0x5A, 0, 0x6A, 0, 0, 0, 0, 0, 0xFF, 0}, true, 255, 0,
       Join({0, 0x1C, 0, 0, 0, 0, 0, 0}, Join({0x2A, 0x14}, Bytes(20, 0))), 225, kNoSense},
      {"MODE SENSE saved values", {0x5A, 0, 0xEA, 0, 0, 0, 0, 0, 0xFF, 0}, true, 255, 1, {}, 255,
       Sense(5, 0x39, 0)},
      {"MODE SENSE another page", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0xFF, 0}, true, 255, 1, {}, 255,
       Sense(5, 0x24, 0)},
      {"GET CONFIGURATION all features", {0x46, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, true, 255, 0,
       Join(Join({0, 0, 0, 0x1C, 0, 0, 0, 0}, kProfileList), kCoreFeature), 223, kNoSense},
      {"GET CONFIGURATION one feature", {0x46, 0x02, 0, 0x01, 0, 0, 0, 0, 0xFF, 0}, true, 255, 0,
       Join({0, 0, 0, 0x10, 0, 0, 0, 0}, kCoreFeature), 235, kNoSense},
      {"GET CONFIGURATION header only", {0x46, 0, 0, 0, 0, 0, 0, 0, 0x08, 0}, true, 255, 0,
       {0, 0, 0, 0x1C, 0, 0, 0, 0}, 247, kNoSense},
      {"GET EVENT STATUS media class", {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, true, 8, 0,
       {0, 6, 4, 0x10, 0, 0, 0, 0}, 0, kNoSense},
      {"GET EVENT STATUS other class", {0x4A, 0x01, 0, 0, 0x02, 0, 0, 0, 0x08, 0}, true, 8, 0,
       {0, 2, 0x80, 0x10}, 4, kNoSense},
      {"GET EVENT STATUS not polled", {0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, true, 8, 1, {}, 8,
       Sense(5, 0x24, 0)},
      {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 0x01, 0}, false, 0, 0, {}, 0, kNoSense},
      {"START STOP UNIT", {0x1B, 0, 0, 0, 0x02, 0}, false, 0, 0, {}, 0, kNoSense},
      {"READ(10) is not offered", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, 2048, 1, {}, 2048,
       Sense(5, 0x20, 0)},
      {"REPORT LUNS is not offered", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, true, 16, 1, {}, 16,
       Sense(5, 0x20, 0)},
      {"block shorter than its operation code says", {0x5A, 0, 0x2A, 0, 0, 0}, true, 255, 1, {}, 255,
       Sense(5, 0x24, 0)},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new device, so neither pending sense nor log entries carry over from the row
    // before.
    DeviceUnderTest dut;
    dut.Plug();
    const auto result = dut.Scsi(c.cdb, c.in, c.length);
    EXPECT_EQ(result.csw.status, c.status);
    EXPECT_EQ(result.data, c.data);
    EXPECT_EQ(result.csw.residue, c.residue);
    EXPECT_EQ(RequestSense(dut), c.sense);
    // The sense is given once.
    EXPECT_EQ(RequestSense(dut), kNoSense);
    // None of these reached the bridge model.
    EXPECT_TRUE(dut.machine().log.commands.empty());
  }
}

// TEST UNIT READY would normally fail with sense 2/3A for want of a disc. Here the unexpected data
// phase decides the answer, 5/24, and none of the 16 bytes counts as taken.
TEST(DriveCommands, DataSentToACommandThatTakesNoneIsRefused) {
  DeviceUnderTest dut;
  dut.Plug();
  const auto result = dut.Scsi({0x00, 0, 0, 0, 0, 0}, false, 16, Bytes(16, 0xAB));
  EXPECT_EQ(result.csw.status, 1);
  EXPECT_EQ(result.csw.residue, 16u);
  EXPECT_EQ(RequestSense(dut), Sense(5, 0x24, 0));
}

TEST(DriveCommands, StandardInquiryIsTheBridgeModelsAndIsLogged) {
  DeviceUnderTest dut;
  dut.Plug();
  // The expected bytes come from the model itself, so the test follows the model's data and pins
  // only the first four bytes and the text fields.
  const Bytes full = dut.bridge().InquiryData();
  const auto first = dut.Scsi({0x12, 0, 0, 0, 36, 0}, true, 36);
  EXPECT_EQ(first.csw.status, 0);
  EXPECT_EQ(first.data, Bytes(full.begin(), full.begin() + 36));
  EXPECT_EQ(Bytes(first.data.begin(), first.data.begin() + 4), (Bytes{0x05, 0x80, 0x05, 0x02}));
  // Three space-padded fields from byte 8 on: 8 characters of vendor, 16 of product and 4 of
  // revision, 28 in all.
  EXPECT_EQ(std::string(first.data.begin() + 8, first.data.begin() + 36),
            "Tavik   TK930S          1.00");
  EXPECT_EQ(first.csw.residue, 0u);
  // More asked for than there is: all of it, and the rest as residue.
  const auto longer = dut.Scsi({0x12, 0, 0, 0, 0xFF, 0}, true, 255);
  EXPECT_EQ(longer.data, full);
  EXPECT_EQ(longer.csw.residue, 255u - full.size());

  // Unlike the commands in the table above, both inquiries must show up in the model's log. The
  // assertion also guards the index below.
  ASSERT_EQ(dut.machine().log.commands.size(), 2u);
  const emu::CommandLogEntry& entry = dut.machine().log.commands[0];
  EXPECT_EQ(entry.transport, "usb-bulk-only");
  EXPECT_EQ(entry.cdb, (Bytes{0x12, 0, 0, 0, 36, 0}));
  EXPECT_EQ(entry.dataLength, 36u);
  EXPECT_EQ(dut.bridge().Count(emu::BridgeOp::Inquiry), 2u);
}

// Builds the 16-byte vendor block that reads one register. The address goes in bytes 2 to 5, high
// byte first, so 0x00F7 becomes 00 00 00 F7.
Bytes RegisterRead(uint32_t address) {
  return {0xEE, 0x01, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x04, 0x00, 0x01,
          0, 0, 0, 0, 0, 0, 0};
}

// Builds the block for a flash transfer: offset in bytes 2 to 5 and count in bytes 7 and 8, both
// high byte first, so 4096 becomes 10 00. Byte 11 tells a read from a write. The caller must
// announce the same direction and length to the transport, since a length that differs from the
// count is refused.
Bytes FlashBlock(uint32_t offset, uint16_t count, bool read) {
  return {0xEE, 0x80, static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
          static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x81,
          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0,
          static_cast<uint8_t>(read ? 1 : 0), 0, 0x35, 0, 0};
}

TEST(VendorCommand, RegisterReadAnswersTheModelsValue) {
  DeviceUnderTest dut(R"({"products": [{"letter": "E", "registers": {"0x00F7": "0xA5"}}]})");
  dut.Plug();
  const auto result = dut.Scsi(RegisterRead(0x00F7), true, 1);
  EXPECT_EQ(result.csw.status, 0);
  EXPECT_EQ(result.data, Bytes{0xA5});
  // This register is not in the machine file, so the value is the model's own default.
  EXPECT_EQ(dut.Scsi(RegisterRead(0x03CF), true, 1).data, Bytes{0x02});
  EXPECT_EQ(dut.bridge().Count(emu::BridgeOp::RegisterRead), 2u);
}

TEST(VendorCommand, FlashChunkWrittenAndReadBackChangesOnlyThatChunk) {
  DeviceUnderTest dut;
  dut.Plug();
  // This has to be a copy. A reference would follow the write, and the comparisons below would
  // then compare the flash with itself.
  const auto before = dut.bridge().flash;
  Bytes chunk(4096);
  // Neighbouring bytes differ (7, 20, 33 and so on) and the pattern repeats only every 256 bytes,
  // so data stored a few bytes off would not match.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 13 + 7);
  const auto written = dut.Scsi(FlashBlock(0x2000, 4096, false), false, 4096, chunk);
  EXPECT_EQ(written.csw.status, 0);
  EXPECT_EQ(written.csw.residue, 0u);
  const auto back = dut.Scsi(FlashBlock(0x2000, 4096, true), true, 4096);
  EXPECT_EQ(back.csw.status, 0);
  EXPECT_EQ(back.data, chunk);

  // The 4096 bytes from 0x2000 end just before 0x3000. The three comparisons cover the chunk,
  // everything below it and everything above it.
  const auto& after = dut.bridge().flash;
  EXPECT_TRUE(std::equal(after.begin() + 0x2000, after.begin() + 0x3000, chunk.begin()));
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x2000, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 0x3000, after.end(), before.begin() + 0x3000));
  ASSERT_EQ(dut.machine().log.commands.size(), 2u);
  EXPECT_EQ(dut.machine().log.commands[0].dataOut, chunk);
  EXPECT_EQ(dut.machine().log.commands[0].dir, emu::DataDir::Out);
}

// The fault plan names only flash writes, so the read below is refused for its length alone and
// the write then meets the planned error.
TEST(VendorCommand, ModelRejectionsComeBackAsCheckCondition) {
  DeviceUnderTest dut(
      R"({"products": [{"letter": "E", "faultPlan": [{"op": "flash-write", "action": "check-condition"}]}]})");
  dut.Plug();
  const auto before = dut.bridge().flash;
  // The host's length disagrees with the block's byte count.
  const auto mismatch = dut.Scsi(FlashBlock(0x1000, 4096, true), true, 2048);
  EXPECT_EQ(mismatch.csw.status, 1);
  EXPECT_TRUE(mismatch.data.empty());
  EXPECT_EQ(mismatch.csw.residue, 2048u);
  EXPECT_EQ(RequestSense(dut), Sense(5, 0x24, 0));
  // The fault plan's write error, with its sense; nothing stored.
  const auto failed = dut.Scsi(FlashBlock(0x1000, 4096, false), false, 4096, Bytes(4096, 0x5A));
  EXPECT_EQ(failed.csw.status, 1);
  EXPECT_EQ(failed.csw.residue, 4096u);
  EXPECT_EQ(RequestSense(dut), Sense(3, 0x0C, 0));
  EXPECT_EQ(dut.bridge().flash, before);
}

}  // namespace
