// The vendor commands through the channel over both transports: the blocks,
// data lengths, flags and data that reach the bridge, each command's result, and whole
// flash and CIS round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "emulator/standard_machines.h"
#include "tests/support/bridge_channel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs every BridgeCommands test twice against an emulated bridge, once by pass-through and once
// by ASPI on a 9x machine. SetUp opens the channel on E: and remembers the length of the command
// log, so that Sent returns just what the test itself caused. Three views are compared: the log
// shows what reached the device, the channel's request block shows how the command was filled in,
// and the bridge's registers, CIS and flash show what took effect. The two tests at the end build
// their own ASPI machines, for a drive at LUN 1 and for opens that fail.
enum class Transport { PassThrough, Aspi };

// GoogleTest appends this to the test name and accepts only letters, digits and underscores there,
// so the hyphenated spelling in the log cannot be used.
std::string Name(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::PassThrough ? "PassThrough" : "Aspi";
}

// Drives count from A: as 0.
constexpr uint32_t kDriveE = 4;
// Where the 9x machine's bridge sits on the ASPI side.
constexpr uint8_t kAspiAdapter = 1;
// Adapter and target differ from each other and from 0, so swapped or unfilled address fields are
// noticed.
constexpr uint8_t kAspiTarget = 3;

// Multiplying by 5 alone would repeat every 256 bytes, so i >> 9 shifts the sequence by one more
// step in each block of 512. Chunks of a flash image therefore differ, and one stored at the wrong
// offset shows up. With seed 0x4D, index 0 gives 0x4D, index 1 gives 0x4D ^ 5 = 0x48, and index
// 512 gives 0x4D ^ 1 = 0x4C.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed ^ (i * 5 + (i >> 9)));
  return data;
}

class BridgeCommands : public testing::TestWithParam<Transport> {
 protected:
  BridgeCommands() : scope_(machine_) {}

  // The bridge must be attached before the channel opens, because the open already talks to it. A
  // failed assertion here keeps the test body from running on a closed channel.
  void SetUp() override {
    if (GetParam() == Transport::PassThrough) {
      bridge_ = emu::AddProduct(machine_, 'E');
    } else {
      machine_.SetWin9x();
      emu::InstallAspiLibrary(machine_, machine_.systemDirectory + "\\WNASPI32.DLL");
      bridge_ = std::make_shared<emu::Tk930sBridge>();
      emu::AddAspiDrive(machine_, 'E', bridge_, kAspiAdapter, kAspiTarget, 0);
    }
    ASSERT_TRUE(tk930s_test::OpenOnDrive(channel_, kDriveE));
    // The open sends commands of its own, and this mark separates them from those of the test.
    opened_ = machine_.log.commands.size();
  }

  void TearDown() override {
    // The channel member outlives this function, so it is closed by hand before the leftover
    // check.
    channel_.Close();
    EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
  }

  // Commands sent since the open.
  std::vector<emu::CommandLogEntry> Sent() const {
    // The entries are copied, so a result that was kept does not grow when more commands are
    // logged.
    return {machine_.log.commands.begin() + static_cast<std::ptrdiff_t>(opened_),
            machine_.log.commands.end()};
  }

  // Pass-through identifies a device by its drive letter, ASPI by adapter, target and LUN, so each
  // transport has its own fields to check.
  void ExpectAddressed(const emu::CommandLogEntry& entry) const {
    if (GetParam() == Transport::PassThrough) {
      EXPECT_EQ(entry.transport, "pass-through");
      EXPECT_EQ(entry.drive, 'E');
    } else {
      EXPECT_EQ(entry.transport, "aspi");
      EXPECT_EQ(entry.adapter, kAspiAdapter);
      EXPECT_EQ(entry.target, kAspiTarget);
      EXPECT_EQ(entry.lun, 0);
    }
  }

  emu::Machine machine_;
  // Members are destroyed in reverse order: the channel goes first, then the scope, and the
  // machine last.
  emu::MachineScope scope_;
  // Kept so that a test can look into the bridge and plan its faults while the channel is talking
  // to it.
  std::shared_ptr<emu::Tk930sBridge> bridge_;
  size_t opened_ = 0;
  DeviceChannel channel_;
};

TEST_P(BridgeCommands, OpenBindsTheBridgeAndReadsIts36ByteInquiry) {
  const DeviceChannel& c = channel_;
  // Guards the index below: with nothing logged, opened_ - 1 would wrap round to a huge value.
  ASSERT_GE(opened_, 1u);
  // The last command of the open is the one whose data the channel keeps.
  const emu::CommandLogEntry& inquiry = machine_.log.commands[opened_ - 1];
  ExpectAddressed(inquiry);
  EXPECT_EQ(inquiry.cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0x24, 0x00}));
  EXPECT_EQ(inquiry.dataLength, 36u);
  // Bytes 8 to 35 of INQUIRY data hold the vendor in 8 characters, the product in 16 and the
  // revision in 4, padded with spaces.
  EXPECT_EQ(std::string(c.OpenInquiryData() + 8, c.OpenInquiryData() + 36),
            "Tavik   TK930S          1.00");
}

// One row per operation: what it must send, with which flags, and what the
// bridge or the caller's buffer must hold afterwards.
struct Row {
  const char* what;
  std::function<ScsiResult(DeviceChannel&, emu::Tk930sBridge&, Bytes&)> run;  // the buffer starts as 0xA5 bytes
  // The address stands in bytes 2 to 5 and the byte count in bytes 7 and 8, both high byte first.
  // Byte 6 tells the operations apart: 0x05 writes a register and 0x04 reads one, 0x80 is the CIS
  // and 0x81 the flash. For the last two, byte 11 is 1 on a read and 0 on a write.
  Bytes cdb;
  // This is the direction as the device side logged it; the direction field below is what the
  // channel's request block must say.
  emu::DataDir dir;
  uint32_t dataLength;
  DataDirection direction;
  // Empty for reads, where nothing goes to the device.
  Bytes dataOut;
  std::function<void(const emu::Tk930sBridge&, const Bytes&)> check;
};

// The rows run in order on one bridge, so a check may depend on what earlier rows left alone. The
// lambdas capture the two patterns by value, since they are called after this function has
// returned.
std::vector<Row> Rows() {
  const Bytes cis = Pattern(256, 0x4D);
  const Bytes chunk = Pattern(4096, 0x17);
  return {
      {.what = "WriteBridgeRegister(0x03CF, 0x02)",
       .run =
           [](DeviceChannel& ch, emu::Tk930sBridge& b, Bytes&) {
             // Cleared first, so a 0x02 found afterwards can only come from the command.
             b.SetRegister(0x03CF, 0x00);
             const uint8_t value = 0x02;
             return WriteBridgeRegister(ch, 0x03CF, value);
           },
       .cdb = {0xEE, 0x01, 0x00, 0x00, 0x03, 0xCF, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 1,
       .direction = DataDirection::Out,
       .dataOut = {0x02},
       .check = [](const emu::Tk930sBridge& b,
                   const Bytes&) { EXPECT_EQ(b.Register(0x03CF), 0x02); }},
      {.what = "WriteBridgeRegister(0x00F7, 0x01)",
       .run =
           [](DeviceChannel& ch, emu::Tk930sBridge&, Bytes&) {
             const uint8_t value = 0x01;
             return WriteBridgeRegister(ch, 0x00F7, value);
           },
       .cdb = {0xEE, 0x01, 0x00, 0x00, 0x00, 0xF7, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 1,
       .direction = DataDirection::Out,
       .dataOut = {0x01},
       .check = [](const emu::Tk930sBridge& b,
                   const Bytes&) { EXPECT_EQ(b.Register(0x00F7), 0x01); }},
      {.what = "WriteBridgeRegister(0x12345678, 0x9A)",
       .run =
           [](DeviceChannel& ch, emu::Tk930sBridge&, Bytes&) {
             // Four different address bytes show that the whole 32-bit address is sent, and in
             // which order.
             const uint8_t value = 0x9A;
             return WriteBridgeRegister(ch, 0x12345678, value);
           },
       .cdb = {0xEE, 0x01, 0x12, 0x34, 0x56, 0x78, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 1,
       .direction = DataDirection::Out,
       .dataOut = {0x9A},
       .check = [](const emu::Tk930sBridge& b,
                   const Bytes&) { EXPECT_EQ(b.Register(0x12345678), 0x9A); }},
      {.what = "ReadBridgeRegister(0x00F7)",
       .run =
           [](DeviceChannel& ch, emu::Tk930sBridge& b, Bytes& buffer) {
             // Set directly in the bridge, so the value read back is known without a write
             // command.
             b.SetRegister(0x00F7, 0xC3);
             // The constant is register 0x00F7, as bytes 4 and 5 of the block show.
             return ReadBridgeRegister(ch, kRegisterUpdateFlag, buffer.data());
           },
       .cdb = {0xEE, 0x01, 0x00, 0x00, 0x00, 0xF7, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
       .dir = emu::DataDir::In,
       .dataLength = 1,
       .direction = DataDirection::In,
       .dataOut = {},
       .check =
           [](const emu::Tk930sBridge&, const Bytes& buffer) {
             EXPECT_EQ(buffer[0], 0xC3);
             // Exactly one byte moves.
             EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end(),
                                     [](uint8_t v) { return v == 0xA5; }));
           }},
      {.what = "ReadCisBlock",
       .run = [](DeviceChannel& ch, emu::Tk930sBridge&,
                 Bytes& buffer) { return ReadCisBlock(ch, buffer.data()); },
       .cdb = {0xEE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x35,
               0x00, 0x00},
       .dir = emu::DataDir::In,
       .dataLength = 256,
       .direction = DataDirection::In,
       .dataOut = {},
       .check =
           [](const emu::Tk930sBridge& b, const Bytes& buffer) {
             EXPECT_TRUE(std::equal(b.cis.begin(), b.cis.end(), buffer.begin()));
             // The first byte after the block still has its fill value, so the read did not run
             // past 256 bytes.
             EXPECT_EQ(buffer[256], 0xA5);
           }},
      {.what = "WriteCisBlock",
       .run = [cis](DeviceChannel& ch, emu::Tk930sBridge&,
                    Bytes&) { return WriteCisBlock(ch, cis.data()); },
       .cdb = {0xEE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 256,
       .direction = DataDirection::Out,
       .dataOut = cis,
       .check = [cis](const emu::Tk930sBridge& b,
                      const Bytes&) { EXPECT_EQ(Bytes(b.cis.begin(), b.cis.end()), cis); }},
      {.what = "ReadFlashChunk(0x7000, 4096)",
       .run =
           [](DeviceChannel& ch, emu::Tk930sBridge&, Bytes& buffer) {
             // This is the last chunk: 0x7000 + 0x1000 is 0x8000, the end of the flash.
             return ReadFlashChunk(ch, {0x7000, 4096}, buffer.data());
           },
       .cdb = {0xEE, 0x80, 0x00, 0x00, 0x70, 0x00, 0x81, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x35,
               0x00, 0x00},
       .dir = emu::DataDir::In,
       .dataLength = 4096,
       .direction = DataDirection::In,
       .dataOut = {},
       .check =
           [](const emu::Tk930sBridge& b, const Bytes& buffer) {
             EXPECT_TRUE(std::equal(b.flash.begin() + 0x7000, b.flash.end(), buffer.begin()));
             EXPECT_EQ(buffer[4096], 0xA5);
           }},
      {.what = "WriteFlashChunk(0, 4096)",
       .run =
           [chunk](DeviceChannel& ch, emu::Tk930sBridge&, Bytes&) {
             return WriteFlashChunk(ch, {0, 4096}, chunk.data());
           },
       .cdb = {0xEE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x81, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 4096,
       .direction = DataDirection::Out,
       .dataOut = chunk,
       .check =
           [chunk](const emu::Tk930sBridge& b, const Bytes&) {
             EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), b.flash.begin()));
             // Everything after the first 4096 bytes must still be the default image. That holds
             // only while no earlier row writes flash there; the row after this one does, at
             // 0x1234, so the two cannot change places.
             const auto original = emu::DefaultFlashImage();
             EXPECT_TRUE(
                 std::equal(original.begin() + 4096, original.end(), b.flash.begin() + 4096));
           }},
      {.what = "WriteFlashChunk(0x1234, 0x0102)",
       .run =
           [chunk](DeviceChannel& ch, emu::Tk930sBridge&, Bytes&) {
             // Offset and count are both off the chunk grid, and the count has different high and
             // low bytes: sent in the wrong order, 0x0102 would become 0x0201.
             return WriteFlashChunk(ch, {0x1234, 0x0102}, chunk.data());
           },
       .cdb = {0xEE, 0x80, 0x00, 0x00, 0x12, 0x34, 0x81, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x35,
               0x00, 0x00},
       .dir = emu::DataDir::Out,
       .dataLength = 0x0102,
       .direction = DataDirection::Out,
       .dataOut = Bytes(chunk.begin(), chunk.begin() + 0x0102),
       .check =
           [chunk](const emu::Tk930sBridge& b, const Bytes&) {
             EXPECT_TRUE(
                 std::equal(chunk.begin(), chunk.begin() + 0x0102, b.flash.begin() + 0x1234));
           }},
  };
}

TEST_P(BridgeCommands, EachOperationSendsItsBlockFlagsAndData) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    const size_t before = machine_.log.commands.size();
    // The 16 spare bytes give the checks room to look just past a full chunk.
    Bytes buffer(kFlashChunkSize + 16, 0xA5);
    const ScsiResult result = row.run(channel_, *bridge_, buffer);
    // Stops here if the row sent nothing or more than one command, because the last log entry
    // would then not be the one to compare.
    ASSERT_EQ(machine_.log.commands.size(), before + 1);
    const emu::CommandLogEntry& entry = machine_.log.commands.back();
    ExpectAddressed(entry);
    EXPECT_EQ(entry.cdb, row.cdb);
    EXPECT_EQ(entry.dir, row.dir);
    EXPECT_EQ(entry.dataLength, row.dataLength);
    EXPECT_EQ(entry.dataOut, row.dataOut);
    EXPECT_TRUE(entry.reply.delivered);
    EXPECT_EQ(entry.reply.status, emu::kStatusGood);
    // The channel's request block keeps what the command was filled with.
    const ScsiCommand& request = *channel_.RequestBlock();
    EXPECT_EQ(request.direction, row.direction);
    // The lengths and the timeout are the same for every row, whatever the operation or amount of
    // data.
    EXPECT_EQ(request.cdbLength, 16);
    EXPECT_EQ(request.senseLength, 18);
    EXPECT_EQ(request.timeoutSeconds, 300u);
    EXPECT_EQ(request.dataLength, row.dataLength);
    EXPECT_EQ(Bytes(request.cdb, request.cdb + 16), row.cdb);
    EXPECT_TRUE(result.Good());
    // The effect is checked last, after the block and the result are known to be right.
    row.check(*bridge_, buffer);
  }
}

TEST_P(BridgeCommands, CisReadAndWriteDifferOnlyInByte11AndTheDirection) {
  Bytes block(256, 0);
  ASSERT_TRUE(ReadCisBlock(channel_, block.data()).Good());
  // The next command refills the same request block, so the direction has to be copied out before
  // the write.
  const DataDirection readDirection = channel_.RequestBlock()->direction;
  // The block just read is written back, so the CIS keeps its contents.
  ASSERT_TRUE(WriteCisBlock(channel_, block.data()).Good());
  const DataDirection writeDirection = channel_.RequestBlock()->direction;
  const std::vector<emu::CommandLogEntry> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 11) continue;
    EXPECT_EQ(sent[0].cdb[i], sent[1].cdb[i]) << i;
  }
  EXPECT_EQ(sent[0].cdb[11], 0x01);
  EXPECT_EQ(sent[1].cdb[11], 0x00);
  EXPECT_EQ(readDirection, DataDirection::In);
  EXPECT_EQ(writeDirection, DataDirection::Out);
}

TEST_P(BridgeCommands, EachCommandReturnsItsOwnResult) {
  Bytes buffer(4096, 0);
  // Past the end of the flash.
  const ScsiResult refused = ReadFlashChunk(channel_, {0x7800, 4096}, buffer.data());
  // 0x7800 + 0x1000 is 0x8800, which is 0x800 beyond the end of the flash. The command does reach
  // the bridge, which answers CHECK CONDITION with sense key 5 (illegal request) and code 0x24
  // (invalid field in the block).
  EXPECT_EQ(refused.category, ScsiCategory::Status);
  EXPECT_EQ(refused.status, emu::kStatusCheckCondition);
  EXPECT_EQ(refused.SenseKey(), 0x05);
  EXPECT_EQ(refused.Asc(), 0x24);
  EXPECT_EQ(refused.Ascq(), 0x00);
  EXPECT_EQ(refused.senseLength, 18);
  uint8_t value = 0;
  // A good command straight after the refused one must not inherit its status.
  const ScsiResult read = ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value);
  EXPECT_TRUE(read.Good());
  EXPECT_EQ(read.status, emu::kStatusGood);
}

TEST_P(BridgeCommands, AByteCountAboveWhatTheBlockHoldsIsRefusedUnsent) {
  const emu::KernelObject* lock = tk930s_test::ChannelLock(channel_);
  // An unchanged count proves that the refusal comes before the channel's lock is taken, not only
  // before the command is sent.
  const uint64_t taken = lock->timesTaken;
  // Sized for the largest count tried, so even a transfer that wrongly went ahead would stay
  // inside the buffer.
  Bytes buffer(0x10000 + 1, 0xA5);
  // The block has 16 bits for the count. Cut down to them, 0x10000 would become 0 and 0x10001
  // would become 1, and the bridge would get a valid-looking command for the wrong amount.
  EXPECT_EQ(ReadFlashChunk(channel_, {0, 0x10000}, buffer.data()).category,
            ScsiCategory::NotDelivered);
  EXPECT_EQ(WriteFlashChunk(channel_, {0, 0x10001}, buffer.data()).category,
            ScsiCategory::NotDelivered);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(lock->timesTaken, taken);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xA5; }));
  EXPECT_EQ(bridge_->flash, emu::DefaultFlashImage());
  // 65,535 still fits the block: it is sent, and the bridge refuses it.
  const ScsiResult longest = ReadFlashChunk(channel_, {0, 0xFFFF}, buffer.data());
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].cdb[7], 0xFF);
  EXPECT_EQ(Sent()[0].cdb[8], 0xFF);
  EXPECT_EQ(Sent()[0].dataLength, 0xFFFFu);
  // The status category, as opposed to NotDelivered above, shows that this refusal came from the
  // device.
  EXPECT_EQ(longest.category, ScsiCategory::Status);
  EXPECT_EQ(longest.Asc(), 0x24);
}

TEST_P(BridgeCommands, ReadFlashImageIsEightChunkReadsInOrder) {
  Bytes image(kFlashSize, 0);
  (void)ReadFlashImage(channel_, image.data());
  const std::vector<emu::CommandLogEntry> sent = Sent();
  ASSERT_EQ(sent.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t offset = i * 4096;
    // Each offset is a multiple of 0x1000 below 0x8000, so only byte 4 varies: chunk 3 starts at
    // 0x3000 and gives 0x30.
    const Bytes cdb = {0xEE, 0x80, 0x00, 0x00, static_cast<uint8_t>(offset >> 8), 0x00, 0x81,
                       0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x35, 0x00, 0x00};
    EXPECT_EQ(sent[i].cdb, cdb) << i;
    EXPECT_EQ(sent[i].dir, emu::DataDir::In);
    EXPECT_EQ(sent[i].dataLength, 4096u);
  }
  EXPECT_EQ(channel_.RequestBlock()->direction, DataDirection::In);
  // The chunks have to land at their own offsets in the caller's buffer as well.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bridge_->flash.begin()));
}

TEST_P(BridgeCommands, ReadFlashImageGoesOnAfterAFailedChunk) {
  emu::BridgeFault fault;
  fault.op = emu::BridgeOp::FlashRead;
  // Occurrences count from 1 and chunks from 0, so the third read is chunk 2. In the expected
  // digits chunk 0 is on the right, which puts the single 0 third from the right.
  fault.occurrence = 3;
  fault.action = emu::FaultAction::CheckCondition;
  bridge_->faultPlan.push_back(fault);
  // A fill other than zero lets the gap be told apart from data that arrived.
  Bytes image(kFlashSize, 0x5C);
  // Chunk 2 (0x2000 to 0x2FFF) is the one that did not arrive.
  EXPECT_EQ(ReadFlashImage(channel_, image.data()), FlashChunksArrived("11111011"));
  // All eight reads are sent, once each: the failed chunk is neither repeated nor allowed to end
  // the loop.
  EXPECT_EQ(Sent().size(), 8u);
  const auto& flash = bridge_->flash;
  // Chunks on both sides of the gap hold flash data, while the gap itself keeps the caller's
  // bytes.
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x2000, image.begin()));
  EXPECT_TRUE(std::all_of(image.begin() + 0x2000, image.begin() + 0x3000,
                          [](uint8_t v) { return v == 0x5C; }));
  EXPECT_TRUE(std::equal(flash.begin() + 0x3000, flash.end(), image.begin() + 0x3000));
  // The lock must be free again even though one of the commands failed.
  EXPECT_EQ(tk930s_test::ChannelLock(channel_)->ownerCount, 0u);
}

TEST_P(BridgeCommands, ReadFlashImageOnAClosedChannelSendsNothing) {
  channel_.Close();
  // Counted after Close, so that only commands from the read itself would show.
  const size_t before = machine_.log.commands.size();
  Bytes image(kFlashSize, 0);
  (void)ReadFlashImage(channel_, image.data());
  EXPECT_EQ(machine_.log.commands.size(), before);
  // The caller's buffer stays as it was, so a caller cannot tell from the data alone that nothing
  // was read.
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; }));
}

TEST_P(BridgeCommands, WholeFlashAndCisRoundTripThroughTheChannel) {
  const Bytes image = Pattern(kFlashSize, 0xB2);
  for (uint32_t offset = 0; offset < kFlashSize; offset += kFlashChunkSize) {
    // An assertion, because the later comparison of the whole image means nothing once a chunk is
    // missing; the offset tells which one failed.
    ASSERT_TRUE(WriteFlashChunk(channel_, {offset, kFlashChunkSize}, image.data() + offset).Good()) << offset;
  }
  Bytes cis = Pattern(kCisBlockSize, 0x61);
  // Copies the six letters without a terminator into bytes 2 to 7, over the pattern.
  std::memcpy(cis.data() + 2, "VD3CIS", 6);
  ASSERT_TRUE(WriteCisBlock(channel_, cis.data()).Good());

  Bytes imageBack(kFlashSize, 0);
  (void)ReadFlashImage(channel_, imageBack.data());
  Bytes cisBack(kCisBlockSize, 0);
  ASSERT_TRUE(ReadCisBlock(channel_, cisBack.data()).Good());
  EXPECT_EQ(imageBack, image);
  EXPECT_EQ(cisBack, cis);
  // Comparing with the bridge itself catches a mistake that writing and reading share, such as the
  // same wrong offset, which would cancel out in the round trip.
  EXPECT_EQ(Bytes(bridge_->flash.begin(), bridge_->flash.end()), image);
  EXPECT_EQ(Bytes(bridge_->cis.begin(), bridge_->cis.end()), cis);
  // Eight chunk writes, one CIS write, eight chunk reads and one CIS read, with nothing repeated
  // or added.
  EXPECT_EQ(Sent().size(), 8u + 1u + 8u + 1u);
  EXPECT_EQ(tk930s_test::ChannelLock(channel_)->ownerCount, 0u);
}

TEST_P(BridgeCommands, ABridgeThatStopsAnsweringFailsEveryLaterCommand) {
  // The limit counts from the bridge's first command, and the open has used some already, so one
  // more than the present count lets exactly one command through.
  bridge_->faults.goneAfterCommands = bridge_->commandsSeen + 1;
  uint8_t value = 0;
  EXPECT_TRUE(ReadBridgeRegister(channel_, kRegisterUpdateFlag, &value).Good());
  Bytes cis(256, 0x11);
  EXPECT_FALSE(ReadCisBlock(channel_, cis.data()).Good());
  // A read that fails must leave the caller's buffer alone.
  EXPECT_TRUE(std::all_of(cis.begin(), cis.end(), [](uint8_t v) { return v == 0x11; }));
  const Bytes chunk(4096, 0x22);
  EXPECT_FALSE(WriteFlashChunk(channel_, {0, 4096}, chunk.data()).Good());
  EXPECT_EQ(bridge_->flash, emu::DefaultFlashImage());
  // Failed commands have to release the lock too, or the next caller would be kept waiting.
  EXPECT_EQ(tk930s_test::ChannelLock(channel_)->ownerCount, 0u);
}

// The suffix from Name ends each test's full name, as in
// BothTransports/BridgeCommands.EachCommandReturnsItsOwnResult/Aspi.
INSTANTIATE_TEST_SUITE_P(BothTransports, BridgeCommands,
                         testing::Values(Transport::PassThrough, Transport::Aspi), Name);

// Over ASPI with the drive at LUN 1, the INQUIRY that reaches it carries the
// LUN in byte 1 (the transport puts it there).
TEST(ChannelOverAspi, InquiryAtLun1CarriesTheLunInByte1) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  DeviceChannel channel;
  // The channel exists already and still has to end up on ASPI, so the transport cannot be settled
  // before the open.
  machine.SetWin9x();
  emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
  auto bridge = std::make_shared<emu::Tk930sBridge>();
  emu::AddAspiDrive(machine, 'D', bridge, 0, 5, 1);
  // Drive 3 is D:, the letter given to the bridge above.
  ASSERT_TRUE(tk930s_test::OpenOnDrive(channel, 3));
  Bytes data(56, 0);
  ASSERT_TRUE(ScsiInquiry(channel, data.data(), 56).Good());
  const emu::CommandLogEntry& entry = machine.log.commands.back();
  EXPECT_EQ(entry.transport, "aspi");
  EXPECT_EQ(entry.lun, 1);
  // The LUN occupies the top three bits of byte 1, so LUN 1 is 1 << 5 = 0x20. Byte 4 is 0x38, the
  // 56 bytes asked for.
  EXPECT_EQ(entry.cdb, (Bytes{0x12, 0x20, 0x00, 0x00, 0x38, 0x00}));
  EXPECT_EQ(entry.dataLength, 56u);
  EXPECT_EQ(entry.target, 5);
  EXPECT_EQ(channel.RequestBlock()->direction, DataDirection::In);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "Tavik   TK930S          1.00");
  channel.Close();
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

// Over ASPI the drive is found through the 9x registry; without its entry
// AttachDrive fails and the open leaves nothing behind.
TEST(ChannelOverAspi, AnAttachThatFailsLeavesTheChannelClosed) {
  struct Case {
    const char* what;
    bool registry;       // the drive's configuration-manager entries exist
    uint64_t failAlloc;  // VirtualAlloc call that fails (0: none)
  };
  // The cases fail at successively later points. In the last one the ASPI request block has been
  // allocated by the time the third allocation fails, so the open has to undo the finished attach
  // as well.
  const Case cases[] = {
      {"no registry entry for the drive", false, 0},
      {"no memory for the ASPI request block", true, 1},
      {"no memory for the channel's request block", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    DeviceChannel channel;
    machine.SetWin9x();
    emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
    auto bridge = std::make_shared<emu::Tk930sBridge>();
    // Without a registry entry for E:, the bridge is attached as F: instead. The manager and the
    // device are still present, so only the lookup of the letter can fail.
    emu::AddAspiDrive(machine, c.registry ? 'E' : 'F', bridge, 0, 2, 0);
    // Set after the machine is built and before the open, whose allocations are the ones to hit.
    if (c.failAlloc != 0) machine.faults.Fail(emu::Api::VirtualAlloc, c.failAlloc);
    EXPECT_FALSE(tk930s_test::OpenOnDrive(channel, kDriveE));
    // The helper returns text about fields that are not in their closed state; an empty string
    // means there are none.
    EXPECT_EQ(tk930s_test::ChannelFieldsNotClosed(channel), "");
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
    // Only the first byte is 0x42 and the rest are zero, so the check below watches that one byte
    // for an unwanted write.
    uint8_t cis[256] = {0x42};
    EXPECT_FALSE(ReadCisBlock(channel, cis).Good());
    EXPECT_EQ(cis[0], 0x42);
  }
}

}  // namespace
