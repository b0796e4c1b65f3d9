// The firmware version read from the code flash, and programming the flash
// with read-back, comparison, blanking of its start after a mismatch, and
// up to four passes.
#include "firmware/flash_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "firmware/agreeing_reads.h"
#include "firmware/passes.h"
#include "platform/request_memory.h"

static_assert(kFirmwareImageSize == kFlashSize, "an image covers the whole flash");

namespace {

// After a failed comparison the start of the flash is written with 0xFF, so
// that a partly written image is never started. Skipped when no buffer can be
// had.
void BlankFlashStart(DeviceChannel& channel) {
  const FlashChunk first = FlashChunks()[0];
  auto* block = static_cast<uint8_t*>(AllocateDataBuffer(first.length));
  if (block == nullptr) return;
  std::memset(block, 0xFF, first.length);
  (void)WriteFlashChunk(channel, first, block);
  FreeDataBuffer(block);
}

// "chunk 3 (offset 0x3000)", for a failure's reason.
std::string ChunkName(size_t index, const FlashChunk& chunk) {
  char text[48];
  std::snprintf(text, sizeof text, "chunk %u (offset 0x%04X)", static_cast<unsigned>(index),
                static_cast<unsigned>(chunk.offset));
  return text;
}

// The first command of a step that failed, with its chunk.
struct FirstFailure {
  std::optional<Failure> failure;

  void Note(FailedStep step, const char* stepName, size_t index, const FlashChunk& chunk,
            const ScsiResult& result) {
    if (failure || result.Good()) return;
    failure = CommandFailure(step, std::string(stepName) + ": " + ChunkName(index, chunk), result);
    failure->chunk = static_cast<int>(index);
  }
};

// Why a pass whose comparison failed failed: the first write that failed
// (its chunk shows in the read-back), the first read that failed, or the
// first chunk that differs.
Failure PassFailure(const FirstFailure& write, const FirstFailure& read,
                    std::optional<size_t> firstDiffering) {
  if (write.failure) return *write.failure;
  if (read.failure) return *read.failure;
  if (firstDiffering) {
    Failure failure =
        StepFailure(FailedStep::Compare,
                    "compare: " + ChunkName(*firstDiffering, FlashChunks()[*firstDiffering]) +
                        " differs from the image");
    failure.chunk = static_cast<int>(*firstDiffering);
    return failure;
  }
  return StepFailure(FailedStep::Compare, "compare: the flash differs from the image");
}

// How many reads of one chunk a confirmation takes at most, the first
// read's included.
constexpr int kMaxChunkReads = 4;

}  // namespace

bool ConfirmFlashRead(DeviceChannel& channel, uint8_t* flash, FlashFirmware* firmware,
                      Failure* failure) {
  size_t index = 0;
  for (const FlashChunk& chunk : FlashChunks()) {
    // The first read arrived whole: without that there is no backup.
    const AgreeingReads reads = ReadUntilTwoAgree(
        flash + chunk.offset, chunk.length, 1, true, kMaxChunkReads,
        [&](uint8_t* into) { return ReadFlashChunk(channel, chunk, into); });
    if (!reads.agreed) {
      // The reason is the last read's: a command that failed, or bytes that
      // differ from the read before.
      const std::string what = "flash read: " + ChunkName(index, chunk) + ": no two reads in a row of " +
                               std::to_string(kMaxChunkReads) + " arrived alike";
      *failure = reads.last.Good() ? StepFailure(FailedStep::Compare, what)
                                   : CommandFailure(FailedStep::Read, what, reads.last);
      failure->chunk = static_cast<int>(index);
      return false;
    }
    ++index;
  }
  firmware->everyChunkRead = true;
  firmware->versionRead = true;
  firmware->version = FirmwareVersion::FromStamp(flash + kVersionStampOffset);
  firmware->holdsBuiltInImage = std::memcmp(flash, BuiltInImage, kBuiltInImageSize) == 0;
  return true;
}

FlashFirmware ReadFlashFirmware(DeviceChannel& channel, uint8_t* flashCopy) {
  // One chunk at a time, as ReadFlashImage sends them (a failed chunk does
  // not stop the others; on a closed channel no chunk arrives): each chunk
  // is looked at as it arrives, so one chunk's buffer serves the whole read.
  constexpr uint32_t kStampChunk = kVersionStampOffset / kFlashChunkSize;
  static_assert((kVersionStampOffset + 3) / kFlashChunkSize == kStampChunk,
                "the stamp lies in one chunk");
  FlashFirmware firmware = {};
  firmware.everyChunkRead = true;
  bool matchesBuiltIn = true;
  uint8_t bytes[kFlashChunkSize];
  size_t index = 0;
  for (const FlashChunk& chunk : FlashChunks()) {
    std::memset(bytes, 0, sizeof bytes);
    const ScsiResult result = ReadFlashChunk(channel, chunk, bytes);
    const bool arrived = result.Good();
    firmware.everyChunkRead = firmware.everyChunkRead && arrived;
    if (index++ == kStampChunk) {
      firmware.versionRead = arrived;
      firmware.stampChunkRead = result;
      firmware.version = FirmwareVersion::FromStamp(bytes + (kVersionStampOffset - chunk.offset));
    }
    // Beyond the image's own length a factory-programmed flash may differ.
    if (chunk.offset < kBuiltInImageSize) {
      const uint32_t compared = std::min(chunk.length, kBuiltInImageSize - chunk.offset);
      matchesBuiltIn =
          matchesBuiltIn && std::memcmp(bytes, BuiltInImage + chunk.offset, compared) == 0;
    }
    if (flashCopy != nullptr) std::memcpy(flashCopy + chunk.offset, bytes, chunk.length);
  }
  firmware.holdsBuiltInImage = firmware.everyChunkRead && matchesBuiltIn;
  return firmware;
}

FirmwareVersion ReadFirmwareVersion(DeviceChannel& channel) {
  return ReadFlashFirmware(channel).version;
}

JobResult ProgramFlashOnePass(DeviceChannel& channel, const FirmwareImage& image,
                              FlashProgress& progress) {
  progress.StepBegins(FlashStep::Writing);
  FirstFailure write;
  size_t index = 0;
  for (const FlashChunk& chunk : FlashChunks()) {
    // A write that failed shows in the read-back; it is kept as the reason.
    write.Note(FailedStep::Write, "write", index++, chunk,
               WriteFlashChunk(channel, chunk, image.bytes + chunk.offset));
    progress.ChunkDone(FlashStep::Writing, chunk.Remaining());
  }
  progress.StepEnds(FlashStep::Writing);

  progress.StepBegins(FlashStep::Reading);
  // Each chunk is compared as it arrives, in a buffer zeroed first, so that
  // a chunk whose read failed shows as a difference. A chunk of the image
  // that is all zero would compare equal to a read that never arrived, so a
  // failed read fails the pass by itself.
  uint8_t readBack[kFlashChunkSize];
  FirstFailure read;
  std::optional<size_t> firstDiffering;
  index = 0;
  for (const FlashChunk& chunk : FlashChunks()) {
    std::memset(readBack, 0, sizeof readBack);
    read.Note(FailedStep::Read, "read", index, chunk, ReadFlashChunk(channel, chunk, readBack));
    if (!firstDiffering && std::memcmp(image.bytes + chunk.offset, readBack, chunk.length) != 0) {
      firstDiffering = index;
    }
    ++index;
    progress.ChunkDone(FlashStep::Reading, chunk.Remaining());
  }
  progress.StepEnds(FlashStep::Reading);

  progress.StepBegins(FlashStep::Comparing);
  if (!read.failure && !firstDiffering) return JobResult::Success();
  BlankFlashStart(channel);
  return JobResult::Failed(PassFailure(write, read, firstDiffering));
}

JobResult ProgramFlashWithRetries(DeviceChannel& channel, const FirmwareImage& image,
                                  FlashProgress& progress) {
  JobResult result = RunPasses([&] { return ProgramFlashOnePass(channel, image, progress); });
  if (!result.ok) result.failure.Prefix("flash programming");
  return result;
}
