// Reading the version from the flash; programming it with verification.
#pragma once

#include <cstdint>

#include "bridge/bridge_commands.h"
#include "firmware/failure.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version.h"

// The steps of one programming pass, in this order.
enum class FlashStep {
  Writing,    // every chunk of the image written
  Reading,    // every chunk read back
  Comparing,  // the read-back compared with the image
};

// Told what a programming pass is doing, so that the caller can show it.
class FlashProgress {
 public:
  virtual ~FlashProgress() = default;
  virtual void StepBegins(FlashStep step) = 0;
  // After each chunk of the writing and reading steps, with the bytes of the
  // flash that the step has still to do.
  virtual void ChunkDone(FlashStep step, uint32_t remaining) = 0;
  // After the last chunk of the writing and reading steps.
  virtual void StepEnds(FlashStep step) = 0;
};

// What one read of the whole flash says about the firmware in it.
struct FlashFirmware {
  FirmwareVersion version;  // the stamp; 0.0.0.0 when its chunk did not arrive
  bool versionRead;         // the chunk that holds the stamp arrived
  bool everyChunkRead;      // every chunk arrived, so the comparison below could be made
  bool holdsBuiltInImage;   // every chunk arrived and the flash holds BuiltInImage over its length
  ScsiResult stampChunkRead;  // how the read of the chunk that holds the stamp ended
};
// Reads the whole flash once; flashCopy, when given, receives the kFlashSize
// bytes read (zero where a chunk did not arrive).
FlashFirmware ReadFlashFirmware(DeviceChannel& channel, uint8_t* flashCopy = nullptr);

// A flash read whole once more, for a backup: every chunk of the first
// read (the kFlashSize bytes at flash) is read again, and a chunk that
// arrives other than before is read again until two reads in a row arrive
// alike, at most four reads of the chunk in all, as the CIS block is read
// for its backup. On success flash holds the agreeing bytes and the result
// is what they say; else *failure names the first chunk that never agreed
// (the flash bytes are then not to be trusted).
bool ConfirmFlashRead(DeviceChannel& channel, uint8_t* flash, FlashFirmware* firmware,
                      Failure* failure);

// The version stamp of the flash alone (0.0.0.0 when its chunk did not
// arrive).
FirmwareVersion ReadFirmwareVersion(DeviceChannel& channel);

// One pass: writes the whole image, reads it back and compares. Ok when
// every read arrived and matched; otherwise the start of the flash is
// blanked (0xFF), so that a partly written image is never started, and the
// failure names the first command of the pass that failed (a write, then a
// read) with its chunk and result, or else the first chunk that differs.
JobResult ProgramFlashOnePass(DeviceChannel& channel, const FirmwareImage& image,
                              FlashProgress& progress);
// Up to four passes, two seconds apart; ok when one of them succeeded. The
// failure is the last pass's, under "flash programming".
JobResult ProgramFlashWithRetries(DeviceChannel& channel, const FirmwareImage& image,
                                  FlashProgress& progress);
