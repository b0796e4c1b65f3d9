// The firmware version read from the code flash, and programming the flash
// with read-back, comparison, blanking of its start after a mismatch, and
// up to four passes.
#include "firmware/FlashProgram.h"

#include <cstring>

#include "firmware/Passes.h"
#include "platform/windows_api.h"

static_assert(kFirmwareImageSize == kFlashSize, "an image covers the whole flash");

namespace {

// After a failed comparison the start of the flash is written with 0xFF, so
// that a partly written image is never started. Skipped when the heap has no
// block to give.
void BlankFlashStart(DeviceChannel& channel) {
  const FlashChunk first = FlashChunks()[0];
  HANDLE heap = GetProcessHeap();
  auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, first.length));
  if (block == nullptr) return;
  std::memset(block, 0xFF, first.length);
  (void)WriteFlashChunk(channel, first, block);
  HeapFree(heap, 0, block);
}

}  // namespace

FlashFirmware ReadFlashFirmware(DeviceChannel& channel) {
  // 32 KiB on the stack: far below the 1 MiB a Windows main thread reserves,
  // and no other flash-sized buffer is live on the stack at the same time.
  uint8_t flash[kFlashSize];
  std::memset(flash, 0, sizeof flash);
  const FlashChunksArrived arrived = ReadFlashImage(channel, flash);
  constexpr uint32_t kStampChunk = kVersionStampOffset / kFlashChunkSize;
  static_assert((kVersionStampOffset + 3) / kFlashChunkSize == kStampChunk,
                "the stamp lies in one chunk");
  FlashFirmware firmware = {};
  firmware.versionRead = arrived[kStampChunk];
  firmware.everyChunkRead = arrived.all();
  // Beyond the image's own length a factory-programmed flash may differ.
  firmware.holdsBuiltInImage =
      firmware.everyChunkRead && std::memcmp(flash, BuiltInImage, kBuiltInImageSize) == 0;
  const uint8_t* stamp = flash + kVersionStampOffset;
  firmware.version = static_cast<uint32_t>(stamp[0]) | static_cast<uint32_t>(stamp[1]) << 8 |
                     static_cast<uint32_t>(stamp[2]) << 16 | static_cast<uint32_t>(stamp[3]) << 24;
  return firmware;
}

uint32_t ReadFirmwareVersion(DeviceChannel& channel) { return ReadFlashFirmware(channel).version; }

bool ProgramFlashOnePass(DeviceChannel& channel, const FirmwareImage& image,
                         FlashProgress& progress) {
  progress.StepBegins(FlashStep::Writing);
  for (const FlashChunk& chunk : FlashChunks()) {
    // A write that failed shows in the read-back.
    (void)WriteFlashChunk(channel, chunk, image.bytes + chunk.offset);
    progress.ChunkDone(FlashStep::Writing, chunk.Remaining());
  }
  progress.StepEnds(FlashStep::Writing);

  progress.StepBegins(FlashStep::Reading);
  // Zeroed, so that a chunk whose read failed shows as a difference. On the
  // stack for the same reason as in ReadFirmwareVersion.
  uint8_t readBack[kFlashSize];
  std::memset(readBack, 0, sizeof readBack);
  // A chunk of the image that is all zero would compare equal to a read that
  // never arrived, so a failed read fails the pass by itself.
  bool everyReadArrived = true;
  for (const FlashChunk& chunk : FlashChunks()) {
    if (!ReadFlashChunk(channel, chunk, readBack + chunk.offset).Good()) everyReadArrived = false;
    progress.ChunkDone(FlashStep::Reading, chunk.Remaining());
  }
  progress.StepEnds(FlashStep::Reading);

  progress.StepBegins(FlashStep::Comparing);
  if (everyReadArrived && std::memcmp(image.bytes, readBack, kFlashSize) == 0) return true;
  BlankFlashStart(channel);
  return false;
}

bool ProgramFlashWithRetries(DeviceChannel& channel, const FirmwareImage& image,
                             FlashProgress& progress) {
  return RunPasses([&] { return ProgramFlashOnePass(channel, image, progress); });
}
