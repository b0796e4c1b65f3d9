// The firmware version read from the code flash, and programming the flash
// with read-back, comparison, blanking of its start after a mismatch, and
// up to four passes.
#include "firmware/FlashProgram.h"

#include <cstdio>
#include <cstring>

#include "bridge/BridgeCommands.h"
#include "platform/windows_api.h"

static_assert(kFirmwareImageSize == kFlashSize, "an image covers the whole flash");

namespace {

constexpr int kMaxPasses = 4;
constexpr DWORD kPauseAfterFailedPassMs = 2000;

uint32_t NextChunk(uint32_t remaining) {
  return remaining < kFlashChunkSize ? remaining : kFlashChunkSize;
}

// "P:%d\r" after a chunk; it goes from 57 to 100 over one phase.
void PrintProgress(UpdateMode mode, uint32_t remaining) {
  if (mode != ModeBuiltInImage) return;
  std::printf("P:%d\r", static_cast<int>(100 - remaining * 50 / kFlashSize));
  std::fflush(stdout);
}

// After a failed comparison the start of the flash is written with 0xFF, so
// that a partly written image is never started. Skipped when the heap has no
// block to give.
void BlankFlashStart() {
  HANDLE heap = GetProcessHeap();
  auto* block = static_cast<uint8_t*>(HeapAlloc(heap, 0, kFlashChunkSize));
  if (block == nullptr) return;
  std::memset(block, 0xFF, kFlashChunkSize);
  WriteFlashChunk(0, kFlashChunkSize, block);
  HeapFree(heap, 0, block);
}

}  // namespace

uint32_t ReadFirmwareVersion(bool* holdsBuiltInImage) {
  // 32 KiB on the stack: far below the 1 MiB a Windows main thread reserves,
  // and no other flash-sized buffer is live on the stack at the same time.
  uint8_t flash[kFlashSize];
  std::memset(flash, 0, sizeof flash);
  const bool everyChunkArrived = ReadFlashImage(flash) == 1;
  // Beyond the image's own length a factory-programmed flash may differ.
  if (holdsBuiltInImage != nullptr) {
    *holdsBuiltInImage =
        everyChunkArrived && std::memcmp(flash, BuiltInImage, kBuiltInImageSize) == 0;
  }
  const uint8_t* stamp = flash + kVersionStampOffset;
  return static_cast<uint32_t>(stamp[0]) | static_cast<uint32_t>(stamp[1]) << 8 |
         static_cast<uint32_t>(stamp[2]) << 16 | static_cast<uint32_t>(stamp[3]) << 24;
}

int ProgramFlash(UpdateMode mode, const FirmwareImage& image) {
  std::printf("Firmware Writing...\n");
  for (uint32_t offset = 0, remaining = kFlashSize; remaining != 0;) {
    const uint32_t chunk = NextChunk(remaining);
    WriteFlashChunk(offset, chunk, image.bytes + offset);
    offset += chunk;
    remaining -= chunk;
    PrintProgress(mode, remaining);
  }
  if (mode == ModeBuiltInImage) std::printf("\n");

  std::printf("Firmware Reading...\n");
  // Zeroed, so that a chunk whose read failed shows as a difference. On the
  // stack for the same reason as in ReadFirmwareVersion.
  uint8_t readBack[kFlashSize];
  std::memset(readBack, 0, sizeof readBack);
  // A chunk of the image that is all zero would compare equal to a read that
  // never arrived, so a failed read fails the pass by itself.
  bool everyReadArrived = true;
  for (uint32_t offset = 0, remaining = kFlashSize; remaining != 0;) {
    const uint32_t chunk = NextChunk(remaining);
    if (ReadFlashChunk(offset, chunk, readBack + offset) == 0) everyReadArrived = false;
    offset += chunk;
    remaining -= chunk;
    PrintProgress(mode, remaining);
  }
  if (mode == ModeBuiltInImage) std::printf("\n");

  std::printf("Firmware Comparing...\n");
  if (everyReadArrived && std::memcmp(image.bytes, readBack, kFlashSize) == 0) return 1;
  BlankFlashStart();
  return 0;
}

int UpdateFirmware(UpdateMode mode, const FirmwareImage& image) {
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    if (ProgramFlash(mode, image) == 1) {
      std::printf("Success Firmware update!!\n");
      return 0;
    }
    Sleep(kPauseAfterFailedPassMs);
  }
  std::printf("Fail Firmware update!!\n");
  return -1;
}
