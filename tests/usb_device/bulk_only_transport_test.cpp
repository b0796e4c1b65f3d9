// The bulk-only transport as a host drives it URB by URB: data split over
// transfers, the zero-length packet at a packet boundary, stalls and the
// class reset, a command that is never answered and its unlink, and the
// device plugged in again on the same stream.
#include <gtest/gtest.h>

#include "tests/usb_device/usbip_client.h"

namespace {

using usbtest::DeviceUnderTest;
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
  EXPECT_EQ(usbtest::Be32At(reply, 4), 0u);
  // Unconfigured again, and nothing from before is answered.
  EXPECT_EQ(dut.Control(0x80, 0x08, 0, 0, 1).data, Bytes{0});
  EXPECT_EQ(dut.Control(0x00, 0x09, 1, 0, 0).status, 0);
  const auto result = dut.Scsi(kInquiry36, true, 36);
  EXPECT_EQ(result.csw.status, 0);
  EXPECT_EQ(result.data.size(), 36u);
  EXPECT_TRUE(dut.Silent());
}

}  // namespace
