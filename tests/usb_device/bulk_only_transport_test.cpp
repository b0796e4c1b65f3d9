// The bulk-only transport as a host drives it URB by URB: data split over
// transfers, the zero-length packet at a packet boundary, stalls and the
// class reset, a command that is never answered and its unlink, the device
// plugged in again on the same stream, a transfer larger than the device
// moves, and the bound on transfers that wait.
#include <gtest/gtest.h>

#include "tests/usb_device/usbip_client.h"

namespace {

using tk930s_test::DeviceUnderTest;
using Bytes = std::vector<uint8_t>;

const Bytes kInquiry36{0x12, 0, 0, 0, 36, 0};
const Bytes kRegisterRead03CF{0xEE, 0x01, 0, 0, 0x03, 0xCF, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
const Bytes kFlashRead0{0xEE, 0x80, 0, 0, 0, 0, 0x81, 0x10, 0x00, 0, 0, 0x01, 0, 0x35, 0, 0};

void SendCbw(DeviceUnderTest& dut, const Bytes& cdb, bool in, uint32_t length, uint32_t tag) {
  dut.Submit(2, false, 31, {}, dut.Cbw(cdb, in, length, tag));
  const auto taken = dut.Next();
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.actualLength, 31u);
}

TEST(BulkOnly, DataSplitOverTransfersNeedsNoZeroLengthPacket) {
  DeviceUnderTest dut;
  dut.Plug();
  SendCbw(dut, kFlashRead0, true, 4096, 7);
  const auto first = dut.Submit(1, true, 2048, {});
  const auto second = dut.Submit(1, true, 2048, {});
  const auto a = dut.Next();
  const auto b = dut.Next();
  EXPECT_EQ(a.seqnum, first);
  EXPECT_EQ(b.seqnum, second);
  EXPECT_EQ(a.actualLength, 2048u);
  EXPECT_EQ(b.actualLength, 2048u);
  Bytes all = a.data;
  all.insert(all.end(), b.data.begin(), b.data.end());
  EXPECT_EQ(all, Bytes(dut.bridge().flash.begin(), dut.bridge().flash.begin() + 4096));
  // The transfer is complete: the next IN transfer gets the status.
  dut.Submit(1, true, 13, {});
  const auto csw = DeviceUnderTest::ParseCsw(dut.Next().data);
  EXPECT_EQ(csw.tag, 7u);
  EXPECT_EQ(csw.residue, 0u);
  EXPECT_EQ(csw.status, 0);
}

TEST(BulkOnly, NoDataAtAPacketBoundaryEndsWithAZeroLengthPacket) {
  DeviceUnderTest dut;
  dut.Plug();
  // READ(10) is not offered: the host expects 1024 bytes and gets none.
  SendCbw(dut, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, true, 1024, 8);
  dut.Submit(1, true, 512, {});
  dut.Submit(1, true, 512, {});
  const auto zlp = dut.Next();
  EXPECT_EQ(zlp.status, 0);
  EXPECT_EQ(zlp.actualLength, 0u);
  // The second transfer gets the status, not more data.
  const auto status = dut.Next();
  EXPECT_EQ(status.actualLength, 13u);
  const auto csw = DeviceUnderTest::ParseCsw(status.data);
  EXPECT_EQ(csw.status, 1);
  EXPECT_EQ(csw.residue, 1024u);
}

TEST(BulkOnly, ShortDataEndsTheTransferWithAShortPacket) {
  DeviceUnderTest dut;
  dut.Plug();
  SendCbw(dut, {0x12, 0, 0, 0, 0xFF, 0}, true, 4096, 9);
  dut.Submit(1, true, 4096, {});
  dut.Submit(1, true, 4096, {});
  EXPECT_EQ(dut.Next().actualLength, 96u);
  const auto csw = DeviceUnderTest::ParseCsw(dut.Next().data);
  EXPECT_EQ(csw.residue, 4096u - 96u);
  EXPECT_EQ(csw.status, 0);
}

TEST(BulkOnly, DataOutOverSeveralTransfers) {
  DeviceUnderTest dut;
  dut.Plug();
  const Bytes write{0xEE, 0x80, 0, 0, 0x40, 0, 0x81, 0x10, 0x00, 0, 0, 0x00, 0, 0x35, 0, 0};
  SendCbw(dut, write, false, 4096, 10);
  dut.Submit(2, false, 1024, {}, Bytes(1024, 0x11));
  EXPECT_EQ(dut.Next().actualLength, 1024u);
  dut.Submit(2, false, 3072, {}, Bytes(3072, 0x22));
  EXPECT_EQ(dut.Next().actualLength, 3072u);
  dut.Submit(1, true, 13, {});
  const auto csw = DeviceUnderTest::ParseCsw(dut.Next().data);
  EXPECT_EQ(csw.status, 0);
  EXPECT_EQ(dut.bridge().flash[0x4000], 0x11);
  EXPECT_EQ(dut.bridge().flash[0x43FF], 0x11);
  EXPECT_EQ(dut.bridge().flash[0x4400], 0x22);
  EXPECT_EQ(dut.bridge().flash[0x4FFF], 0x22);
}

TEST(BulkOnly, InvalidCommandBlockStallsUntilTheClassReset) {
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"wrong signature", [] { Bytes b = DeviceUnderTest::Cbw(kInquiry36, true, 36, 1); b[0] = 'X'; return b; }()},
      {"30 bytes", [] { Bytes b = DeviceUnderTest::Cbw(kInquiry36, true, 36, 1); b.pop_back(); return b; }()},
      {"LUN 1", DeviceUnderTest::Cbw(kInquiry36, true, 36, 1, 1)},
      {"block length 0", [] { Bytes b = DeviceUnderTest::Cbw(kInquiry36, true, 36, 1); b[14] = 0; return b; }()},
      {"block length 17", [] { Bytes b = DeviceUnderTest::Cbw(kInquiry36, true, 36, 1); b[14] = 17; return b; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest dut;
    dut.Plug();
    dut.Submit(2, false, static_cast<uint32_t>(c.block.size()), {}, c.block);
    EXPECT_EQ(dut.Next().status, 0);
    dut.Submit(1, true, 13, {});
    EXPECT_EQ(dut.Next().status, -32);
    EXPECT_EQ(dut.Control(0x82, 0x00, 0, 0x81, 2).data, (Bytes{1, 0}));
    // Clearing the halts alone does not help...
    dut.Control(0x02, 0x01, 0, 0x81, 0);
    dut.Control(0x02, 0x01, 0, 0x02, 0);
    dut.Submit(2, false, 31, {}, dut.Cbw(kInquiry36, true, 36, 2));
    EXPECT_EQ(dut.Next().status, -32);
    // ...the reset recovery does: class reset, then both halts cleared.
    EXPECT_EQ(dut.Control(0x21, 0xFF, 0, 0, 0).status, 0);
    dut.Control(0x02, 0x01, 0, 0x81, 0);
    dut.Control(0x02, 0x01, 0, 0x02, 0);
    EXPECT_EQ(dut.Control(0x82, 0x00, 0, 0x81, 2).data, (Bytes{0, 0}));
    const auto result = dut.Scsi(kInquiry36, true, 36);
    EXPECT_EQ(result.csw.status, 0);
    EXPECT_EQ(result.data.size(), 36u);
  }
}

TEST(BulkOnly, UnansweredCommandIsUnlinkedAndTheResetRecovers) {
  DeviceUnderTest dut(
      R"({"products": [{"letter": "E", "faultPlan": [{"op": "register-read", "action": "not-delivered"}]}]})");
  dut.Plug();
  SendCbw(dut, kRegisterRead03CF, true, 1, 20);
  const uint32_t data = dut.Submit(1, true, 1, {});
  EXPECT_TRUE(dut.Silent()) << "the device answered a command it never completes";
  const uint32_t unlink = dut.Unlink(data);
  const auto ret = dut.Next();
  EXPECT_EQ(ret.command, usbdev::kRetUnlink);
  EXPECT_EQ(ret.seqnum, unlink);
  EXPECT_EQ(ret.status, -104);  // -ECONNRESET: taken back, never answered
  EXPECT_TRUE(dut.Silent());

  // What usb-storage does next: the class reset and the halts cleared.
  EXPECT_EQ(dut.Control(0x21, 0xFF, 0, 0, 0).status, 0);
  dut.Control(0x02, 0x01, 0, 0x81, 0);
  dut.Control(0x02, 0x01, 0, 0x02, 0);
  EXPECT_EQ(dut.Scsi(kInquiry36, true, 36).csw.status, 0);
  const auto again = dut.Scsi(kRegisterRead03CF, true, 1);
  EXPECT_EQ(again.csw.status, 0);
  EXPECT_EQ(again.data, Bytes{0x02});
  ASSERT_EQ(dut.machine().log.commands.size(), 3u);
  EXPECT_FALSE(dut.machine().log.commands[0].reply.delivered);
}

TEST(BulkOnly, UnansweredCommandCanStallAtOnceUntilTheResetRecovery) {
  DeviceUnderTest dut(
      R"({"products": [{"letter": "E", "faultPlan": [{"op": "flash-write", "action": "not-delivered"}]}]})",
      true);
  dut.Plug();
  const auto flashBefore = dut.bridge().flash;
  SendCbw(dut, {0xEE, 0x80, 0, 0, 0x30, 0, 0x81, 0x10, 0, 0, 0, 0, 0, 0x35, 0, 0}, false, 4096, 40);
  dut.Submit(2, false, 4096, {}, Bytes(4096, 0x5A));
  EXPECT_EQ(dut.Next().status, 0) << "the data is taken";
  dut.Submit(1, true, 13, {});
  EXPECT_EQ(dut.Next().status, -32) << "no status: the endpoint stalls at once";
  // Clearing the halt alone does not help; the reset recovery does.
  dut.Control(0x02, 0x01, 0, 0x81, 0);
  dut.Submit(1, true, 13, {});
  EXPECT_EQ(dut.Next().status, -32);
  EXPECT_EQ(dut.Control(0x21, 0xFF, 0, 0, 0).status, 0);
  dut.Control(0x02, 0x01, 0, 0x81, 0);
  dut.Control(0x02, 0x01, 0, 0x02, 0);
  EXPECT_EQ(dut.Scsi(kInquiry36, true, 36).csw.status, 0);
  ASSERT_EQ(dut.machine().log.commands.size(), 2u);
  EXPECT_FALSE(dut.machine().log.commands[0].reply.delivered);
  EXPECT_EQ(dut.bridge().flash, flashBefore) << "the unanswered write stored nothing";
}

TEST(BulkOnly, UnlinkOfAnAnsweredTransferChangesNothing) {
  DeviceUnderTest dut;
  dut.Plug();
  const auto answered = dut.Control(0x80, 0x06, 0x0100, 0, 18);
  const uint32_t unlink = dut.Unlink(answered.seqnum);
  const auto ret = dut.Next();
  EXPECT_EQ(ret.command, usbdev::kRetUnlink);
  EXPECT_EQ(ret.seqnum, unlink);
  EXPECT_EQ(ret.status, 0);
}

TEST(BulkOnly, ImportAgainIsAFreshPlugIn) {
  DeviceUnderTest dut;
  dut.Plug();
  // Left behind: a command block in its data phase and a waiting transfer.
  SendCbw(dut, kFlashRead0, false, 4096, 30);
  dut.Submit(1, true, 13, {});
  EXPECT_TRUE(dut.Silent());

  const Bytes reply = dut.Import();
  ASSERT_EQ(reply.size(), 8u + 312u);
  EXPECT_EQ(tk930s_test::Be32At(reply, 4), 0u);
  // Unconfigured again, and nothing from before is answered.
  EXPECT_EQ(dut.Control(0x80, 0x08, 0, 0, 1).data, Bytes{0});
  EXPECT_EQ(dut.Control(0x00, 0x09, 1, 0, 0).status, 0);
  const auto result = dut.Scsi(kInquiry36, true, 36);
  EXPECT_EQ(result.csw.status, 0);
  EXPECT_EQ(result.data.size(), 36u);
  EXPECT_TRUE(dut.Silent());
}

// A command block announcing more than the device ever moves (64 KiB) is
// not run: the data endpoint stalls, the status after the cleared halt says
// failed with the whole transfer left over, REQUEST SENSE says why, and the
// next command is served as usual. Nothing reaches the bridge.
TEST(BulkOnly, TransferLargerThanTheDeviceMovesIsRefused) {
  const Bytes flashWrite{0xEE, 0x80, 0, 0, 0x20, 0, 0x81, 0x10, 0x00, 0, 0, 0x00, 0, 0x35, 0, 0};
  const Bytes unknown{0xD5, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    Bytes cdb;
    bool in;
    uint32_t length;
  } cases[] = {
      {"vendor flash read of 1 GiB", kFlashRead0, true, 1u << 30},
      {"vendor flash read of 0xFFFFFFFF", kFlashRead0, true, 0xFFFFFFFF},
      {"vendor flash write of 1 GiB", flashWrite, false, 1u << 30},
      {"vendor register read one past 64 KiB", kRegisterRead03CF, true, 65537},
      {"INQUIRY of 1 GiB", kInquiry36, true, 1u << 30},
      {"INQUIRY of 0xFFFFFFFF", kInquiry36, true, 0xFFFFFFFF},
      {"unknown opcode in, 0xFFFFFFFF", unknown, true, 0xFFFFFFFF},
      {"unknown opcode out, 0xFFFFFFFF", unknown, false, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest dut;
    dut.Plug();
    const auto flashBefore = dut.bridge().flash;
    SendCbw(dut, c.cdb, c.in, c.length, 0x51);
    // The data phase: the host's transfer (at most a URB's worth) stalls.
    const uint8_t endpoint = c.in ? 0x81 : 0x02;
    dut.Submit(endpoint & 0x0F, c.in, 65536, {}, c.in ? Bytes() : Bytes(65536, 0x5A));
    const auto data = dut.Next();
    EXPECT_EQ(data.status, -32);
    EXPECT_EQ(data.actualLength, 0u);
    EXPECT_EQ(dut.Control(0x82, 0x00, 0, endpoint, 2).data, (Bytes{1, 0}));
    EXPECT_EQ(dut.Control(0x02, 0x01, 0, endpoint, 0).status, 0);
    dut.Submit(1, true, 13, {});
    const auto status = dut.Next();
    ASSERT_EQ(status.status, 0);
    const auto csw = DeviceUnderTest::ParseCsw(status.data);
    EXPECT_EQ(csw.signature, 0x53425355u);
    EXPECT_EQ(csw.tag, 0x51u);
    EXPECT_EQ(csw.residue, c.length);
    EXPECT_EQ(csw.status, 1);

    const auto sense = dut.Scsi({0x03, 0, 0, 0, 18, 0}, true, 18);
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], 0x05);   // ILLEGAL REQUEST
    EXPECT_EQ(sense.data[12], 0x24);  // INVALID FIELD IN CDB
    EXPECT_EQ(sense.data[13], 0x00);
    const auto inquiry = dut.Scsi(kInquiry36, true, 36);
    EXPECT_EQ(inquiry.csw.status, 0);
    const Bytes expected = dut.bridge().InquiryData();
    EXPECT_EQ(inquiry.data, Bytes(expected.begin(), expected.begin() + 36));
    ASSERT_EQ(dut.machine().log.commands.size(), 1u) << "the refused command reached the bridge";
    EXPECT_EQ(dut.machine().log.commands[0].cdb, kInquiry36);
    EXPECT_EQ(dut.bridge().flash, flashBefore);
    EXPECT_TRUE(dut.Silent());
  }
}

// 64 KiB itself is a transfer the device makes, as it always did.
TEST(BulkOnly, TransferOf64KiBIsMadeAsBefore) {
  DeviceUnderTest dut;
  dut.Plug();
  SendCbw(dut, kInquiry36, true, 65536, 0x52);
  dut.Submit(1, true, 65536, {});
  const auto data = dut.Next();
  EXPECT_EQ(data.status, 0);
  const Bytes expected = dut.bridge().InquiryData();
  EXPECT_EQ(data.data, Bytes(expected.begin(), expected.begin() + 36));
  dut.Submit(1, true, 13, {});
  const auto csw = DeviceUnderTest::ParseCsw(dut.Next().data);
  EXPECT_EQ(csw.residue, 65536u - 36u);
  EXPECT_EQ(csw.status, 0);
  ASSERT_EQ(dut.machine().log.commands.size(), 1u);
  EXPECT_EQ(dut.machine().log.commands[0].dataLength, 65536u);
}

// Transfers that wait on a bulk endpoint are bounded: 32 of them, holding at
// most 4 MiB of data out. The one past a bound is given back at once with
// -ENOMEM; those waiting stay and can be unlinked, and the command in
// progress then completes as usual.
TEST(BulkOnly, TransfersWaitingOnAnEndpointAreBounded) {
  const struct {
    const char* name;
    bool in;
    uint32_t length;  // of each waiting transfer
    size_t waiting;   // how many wait before the bound
  } cases[] = {
      {"32 transfers in", true, 13, 32},
      {"32 transfers out", false, 31, 32},
      {"4 MiB of data out", false, 4u << 20, 1},
      {"two transfers of 2 MiB out", false, 2u << 20, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest dut;
    dut.Plug();
    // IN transfers wait while no command is in progress; OUT ones while the
    // device has an answer to send.
    if (!c.in) SendCbw(dut, kInquiry36, true, 36, 0x53);
    std::vector<uint32_t> waiting;
    for (size_t i = 0; i < c.waiting; ++i) {
      waiting.push_back(dut.Submit(c.in ? 1 : 2, c.in, c.length, {}, c.in ? Bytes() : Bytes(c.length, 0x33)));
    }
    EXPECT_TRUE(dut.Silent()) << "a waiting transfer was answered";
    const uint32_t extra = dut.Submit(c.in ? 1 : 2, c.in, c.in ? 13 : 1, {}, c.in ? Bytes() : Bytes(1, 0x44));
    const auto refused = dut.Next();
    EXPECT_EQ(refused.command, usbdev::kRetSubmit);
    EXPECT_EQ(refused.seqnum, extra);
    EXPECT_EQ(refused.status, -12);
    EXPECT_EQ(refused.actualLength, 0u);
    EXPECT_TRUE(dut.Silent());
    for (uint32_t seqnum : waiting) {
      const uint32_t unlink = dut.Unlink(seqnum);
      const auto ret = dut.Next();
      EXPECT_EQ(ret.command, usbdev::kRetUnlink);
      EXPECT_EQ(ret.seqnum, unlink);
      EXPECT_EQ(ret.status, -104) << "a waiting transfer was lost";
    }
    if (!c.in) {
      dut.Submit(1, true, 36, {});
      EXPECT_EQ(dut.Next().data.size(), 36u);
      dut.Submit(1, true, 13, {});
      const auto csw = DeviceUnderTest::ParseCsw(dut.Next().data);
      EXPECT_EQ(csw.tag, 0x53u);
      EXPECT_EQ(csw.status, 0);
    }
    const auto result = dut.Scsi(kRegisterRead03CF, true, 1);
    EXPECT_EQ(result.csw.status, 0);
    EXPECT_EQ(result.data, Bytes{0x02});
    EXPECT_TRUE(dut.Silent());
  }
}

}  // namespace
