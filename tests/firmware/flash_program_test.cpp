// Flash programming over the emulated bridge: the version read, one pass
// with its progress reports and its traffic, blanking after a mismatch, and
// the retries with their pauses, as the bridge's flash ends up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/device_channel.h"
#include "emulator/bridge_model.h"
#include "firmware/flash_program.h"
#include "tests/support/bridge_cdb.h"
#include "tests/support/firmware_product.h"
#include "tests/support/command_log.h"
#include "tests/support/fault_plans.h"

namespace {

using tk930s_test::kAreaFlash;
using tk930s_test::kDirRead;
using tk930s_test::kDirWrite;
using tk930s_test::MemoryCdb;
using emu::BridgeFault;
using emu::BridgeOp;
using emu::FaultAction;
using tk930s_test::BuiltInFirmwareImage;
using tk930s_test::Bytes;

// What a progress sink is told over one pass: each step's start, the bytes
// left after each chunk, each step's end.
const std::string kLeft = " 28672 24576 20480 16384 12288 8192 4096 0";
const std::string kPass = "[writing" + kLeft + "] [reading" + kLeft + "] [comparing";

// Writes what it is told as text, in the form of kPass.
class RecordingProgress : public FlashProgress {
 public:
  void StepBegins(FlashStep step) override { text += "[" + Name(step); }
  void ChunkDone(FlashStep step, uint32_t remaining) override {
    if (step == FlashStep::Comparing) text += " (chunk while comparing)";
    text += " " + std::to_string(remaining);
  }
  void StepEnds(FlashStep) override { text += "] "; }

  std::string text;

 private:
  static std::string Name(FlashStep step) {
    switch (step) {
      case FlashStep::Writing:
        return "writing";
      case FlashStep::Reading:
        return "reading";
      case FlashStep::Comparing:
        return "comparing";
    }
    return "?";
  }
};

std::vector<std::string> PassTraffic() {
  std::vector<std::string> traffic;
  tk930s_test::AddFlashPass(traffic, "flash-write");
  tk930s_test::AddFlashPass(traffic, "flash-read");
  return traffic;
}

using tk930s_test::Fault;

// The occurrence-th flash read and the count - 1 after it come back with the
// byte at offset inverted.
BridgeFault Flip(uint64_t occurrence, uint32_t offset, uint64_t count = 1) {
  return tk930s_test::Flip(BridgeOp::FlashRead, occurrence, offset, count);
}

class FlashProgramTest : public tk930s_test::ProductTest {
 protected:
  JobResult Pass() {
    RecordingProgress recorder;
    JobResult result = ProgramFlashOnePass(channel, *image, recorder);
    progress = recorder.text;
    return result;
  }
  JobResult Update() {
    RecordingProgress recorder;
    JobResult result = ProgramFlashWithRetries(channel, *image, recorder);
    progress = recorder.text;
    return result;
  }
  std::vector<uint8_t> Flash(size_t from, size_t count) const {
    return Bytes(bridge->flash.data() + from, count);
  }
  std::vector<uint8_t> Image(size_t from, size_t count) const {
    return Bytes(image->bytes + from, count);
  }
  // The write at offset 0 with 4,096 bytes of 0xFF that follows a mismatch.
  bool LastCommandBlanksTheFlashStart() const {
    if (machine.log.commands.empty()) return false;
    const emu::CommandLogEntry& last = machine.log.commands.back();
    return last.cdb == MemoryCdb(kAreaFlash, 0, 4096, kDirWrite) &&
           last.dataOut == std::vector<uint8_t>(4096, 0xFF);
  }

  std::unique_ptr<FirmwareImage> image = BuiltInFirmwareImage();
  std::string progress;
};

TEST_F(FlashProgramTest, VersionIsTheStampReadFromTheFlashInItsOrder) {
  struct {
    uint8_t stamp[4];
    const char* text;
  } cases[] = {
      {.stamp = {0x03, 0x20, 0x13, 0x03}, .text = "3.20.13.3"},
      {.stamp = {0xFF, 0x00, 0x01, 0x80}, .text = "ff.0.1.80"},
  };
  for (const auto& c : cases) {
    machine.log.commands.clear();
    bridge->SetFlashVersion(c.stamp);
    const FirmwareVersion version = ReadFirmwareVersion(channel);
    EXPECT_EQ(Bytes(version.bytes, 4), Bytes(c.stamp, 4));
    EXPECT_EQ(version.Text(), c.text);
    const auto reads = Commands(BridgeOp::FlashRead);
    ASSERT_EQ(reads.size(), 8u);
    ASSERT_EQ(machine.log.commands.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(reads[i]->cdb, MemoryCdb(kAreaFlash, i * 4096, 4096,
                                                      kDirRead));
      EXPECT_EQ(reads[i]->dataLength, 4096u);
    }
  }
}

TEST_F(FlashProgramTest, BuiltInImagePassReportsProgressAndLeavesTheImageAndItsZeroTailInTheFlash) {
  EXPECT_TRUE(Pass());
  EXPECT_EQ(progress, kPass);
  EXPECT_EQ(MemoryTraffic(), PassTraffic());
  const auto writes = Commands(BridgeOp::FlashWrite);
  ASSERT_EQ(writes.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(writes[i]->cdb, MemoryCdb(kAreaFlash, i * 4096, 4096,
                                                     kDirWrite));
    EXPECT_EQ(writes[i]->dataOut, Image(i * 4096, 4096)) << "chunk " << i;
  }
  EXPECT_EQ(Flash(0, 27319), Bytes(BuiltInImage, 27319));
  EXPECT_EQ(Flash(27319, 5449), std::vector<uint8_t>(5449, 0));
  EXPECT_TRUE(machine.log.pauses.empty());
}

// Any pass whose read-back differs fails and blanks the first 4 KiB of the
// flash; the rest of the flash keeps what the pass wrote.
TEST_F(FlashProgramTest, AMismatchFailsThePassAndBlanksTheFlashStart) {
  const struct {
    const char* what;
    BridgeFault fault;
    size_t unwrittenChunk;  // a chunk the device never stored, or 8
    FailedStep step;        // the step the failure names
    int chunk;              // and its chunk
    const char* reason;
  } cases[] = {
      {.what = "last byte of the last read flipped",
       .fault = Flip(8, 4095),
       .unwrittenChunk = 8,
       .step = FailedStep::Compare,
       .chunk = 7,
       .reason = "compare: chunk 7 (offset 0x7000) differs from the image"},
      {.what = "first byte of the first read flipped",
       .fault = Flip(1, 0),
       .unwrittenChunk = 8,
       .step = FailedStep::Compare,
       .chunk = 0,
       .reason = "compare: chunk 0 (offset 0x0000) differs from the image"},
      {.what = "third read fails",
       .fault = Fault(BridgeOp::FlashRead, 3, FaultAction::CheckCondition),
       .unwrittenChunk = 8,
       .step = FailedStep::Read,
       .chunk = 2,
       .reason = "read: chunk 2 (offset 0x2000): status 0x02 (CHECK CONDITION), sense key 0x3, "
                 "ASC 0x0C, ASCQ 0x00"},
      {.what = "fifth read not delivered",
       .fault = Fault(BridgeOp::FlashRead, 5, FaultAction::NotDelivered),
       .unwrittenChunk = 8,
       .step = FailedStep::Read,
       .chunk = 4,
       .reason = "read: chunk 4 (offset 0x4000): not delivered (system error 1117)"},
      {.what = "third write acknowledged but not stored",
       .fault = Fault(BridgeOp::FlashWrite, 3, FaultAction::IgnoreWrite),
       .unwrittenChunk = 2,
       .step = FailedStep::Compare,
       .chunk = 2,
       .reason = "compare: chunk 2 (offset 0x2000) differs from the image"},
      {.what = "sixth write fails",
       .fault = Fault(BridgeOp::FlashWrite, 6, FaultAction::CheckCondition),
       .unwrittenChunk = 5,
       .step = FailedStep::Write,
       .chunk = 5,
       .reason = "write: chunk 5 (offset 0x5000): status 0x02 (CHECK CONDITION), sense key 0x3, "
                 "ASC 0x0C, ASCQ 0x00"},
  };
  const size_t heapBlocks = machine.heapAllocations.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bridge->flash = emu::DefaultFlashImage();
    bridge->counts.clear();
    bridge->faultPlan = {c.fault};
    machine.log.commands.clear();
    const std::vector<uint8_t> before = Flash(0, 32768);

    const JobResult result = Pass();
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failure.step, c.step);
    EXPECT_EQ(result.failure.chunk, c.chunk);
    EXPECT_EQ(result.failure.hasCommand, c.step != FailedStep::Compare);
    EXPECT_EQ(result.failure.reason, c.reason);
    EXPECT_EQ(progress, kPass);
    std::vector<std::string> traffic = PassTraffic();
    traffic.push_back("flash-write 0000");
    EXPECT_EQ(MemoryTraffic(), traffic);
    EXPECT_TRUE(LastCommandBlanksTheFlashStart());
    EXPECT_EQ(Flash(0, 4096), std::vector<uint8_t>(4096, 0xFF));
    for (size_t chunk = 1; chunk < 8; ++chunk) {
      const size_t at = chunk * 4096;
      const std::vector<uint8_t> expected =
          chunk == c.unwrittenChunk ? Bytes(before.data() + at, 4096) : Image(at, 4096);
      EXPECT_EQ(Flash(at, 4096), expected) << "chunk " << chunk;
    }
  }
  EXPECT_TRUE(machine.log.pauses.empty());
  EXPECT_EQ(machine.heapAllocations.size(), heapBlocks) << "a blanking block was not given back";
}

// The built-in image ends in a chunk of zeros, which a read that never
// arrived also leaves in the zeroed read-back: the pass must not count the
// old bytes still in that chunk of the flash as verified.
TEST_F(FlashProgramTest, ALostWriteAndReadOfTheZeroTailFailThePass) {
  ASSERT_EQ(Image(0x7000, 4096), std::vector<uint8_t>(4096, 0x00));
  const std::vector<uint8_t> oldTail = Flash(0x7000, 4096);
  ASSERT_NE(oldTail, std::vector<uint8_t>(4096, 0x00));
  bridge->faultPlan = {Fault(BridgeOp::FlashWrite, 8, FaultAction::NotDelivered),
                       Fault(BridgeOp::FlashRead, 8, FaultAction::NotDelivered)};
  EXPECT_FALSE(Pass());
  EXPECT_TRUE(LastCommandBlanksTheFlashStart());
  EXPECT_EQ(Flash(0, 4096), std::vector<uint8_t>(4096, 0xFF));
  EXPECT_EQ(Flash(0x7000, 4096), oldTail);
}

TEST_F(FlashProgramTest, WithoutAHeapBlockTheBlankingWriteIsSkipped) {
  const uint64_t heapCalls = machine.faults.Calls(emu::Api::HeapAlloc);
  machine.faults.FailAlways(emu::Api::HeapAlloc);
  bridge->faultPlan = {Flip(8, 4095)};
  EXPECT_FALSE(Pass());
  EXPECT_EQ(progress, kPass);
  EXPECT_EQ(MemoryTraffic(), PassTraffic());
  EXPECT_EQ(machine.faults.Calls(emu::Api::HeapAlloc), heapCalls + 1);
  EXPECT_EQ(Flash(0, 32768), Image(0, 32768));
}

// Up to four passes, each failed one followed by the blanking write and a
// pause of two seconds; the flash ends with the image, or after four
// failures with the image behind a blank first 4 KiB.
struct RetryCase {
  const char* name;
  std::vector<BridgeFault> faults;
  bool verified;  // what ProgramFlashWithRetries answers
  int passes;     // passes run, the last one verified unless all four failed
};

class FlashRetries : public FlashProgramTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FlashRetries, PauseAfterEachFailedPassAndEndWithTheImageOrABlankStart) {
  const RetryCase& row = GetParam();
  bridge->faultPlan = row.faults;
  const JobResult result = Update();
  EXPECT_EQ(result.ok, row.verified);
  EXPECT_EQ(result.passes, row.passes);
  if (!row.verified) {
    EXPECT_EQ(result.failure.pass, 4);
    EXPECT_EQ(result.failure.reason.rfind("flash programming: pass 4 of 4: ", 0), 0u)
        << result.failure.reason;
  }

  std::string passes;
  std::vector<std::string> traffic;
  for (int pass = 1; pass <= row.passes; ++pass) {
    passes += kPass;
    const std::vector<std::string> one = PassTraffic();
    traffic.insert(traffic.end(), one.begin(), one.end());
    if (pass < row.passes || !row.verified) traffic.push_back("flash-write 0000");
  }
  EXPECT_EQ(progress, passes);
  EXPECT_EQ(MemoryTraffic(), traffic);
  const size_t failedPasses = row.verified ? row.passes - 1 : row.passes;
  EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>(failedPasses, 2000));
  if (row.verified) {
    EXPECT_EQ(Flash(0, 32768), Image(0, 32768));
  } else {
    EXPECT_TRUE(LastCommandBlanksTheFlashStart());
    EXPECT_EQ(Flash(0, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(Flash(4096, 32768 - 4096), Image(4096, 32768 - 4096));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Retries, FlashRetries,
    ::testing::Values(
        RetryCase{.name = "ASuccessfulFirstPassIsTheOnlyOne",
                  .faults = {},
                  .verified = true, .passes = 1},
        RetryCase{.name = "SucceedsOnTheThirdPassAfterTwoPauses",
                  .faults = {Flip(8, 4095), Flip(16, 100)},
                  .verified = true, .passes = 3},
        RetryCase{.name = "AWriteThatIsNotStoredIsCaughtAndTheNextPassMendsIt",
                  .faults = {Fault(BridgeOp::FlashWrite, 4, FaultAction::IgnoreWrite)},
                  .verified = true, .passes = 2},
        RetryCase{.name = "FourFailedPassesPauseFourTimesAndLeaveTheFlashStartBlank",
                  .faults = {Flip(1, 4095, tk930s_test::kEveryOccurrence)},
                  .verified = false, .passes = 4}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(FlashProgramTest, OnAClosedChannelNothingIsSentAndEveryPassFails) {
  channel.Close();
  const std::vector<uint8_t> before = Flash(0, 32768);
  EXPECT_EQ(ReadFirmwareVersion(channel).Text(), "0.0.0.0");
  const JobResult result = Update();
  EXPECT_FALSE(result);
  // Nothing reached the device: the first write of the last pass says so.
  EXPECT_EQ(result.failure.reason,
            "flash programming: pass 4 of 4: write: chunk 0 (offset 0x0000): not delivered");
  EXPECT_EQ(result.failure.command.category, ScsiCategory::NotDelivered);
  EXPECT_EQ(progress, kPass + kPass + kPass + kPass);
  EXPECT_EQ(machine.log.pauses, std::vector<uint32_t>({2000, 2000, 2000, 2000}));
  EXPECT_TRUE(machine.log.commands.empty());
  EXPECT_EQ(Flash(0, 32768), before);
}

}  // namespace
