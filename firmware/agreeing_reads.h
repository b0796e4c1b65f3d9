// Reading a block of the product again until two reads in a row arrive and
// hold the same bytes: how the CIS block is read for its backup and each
// flash chunk for a backup of the flash, so that bytes that came back
// altered once are never kept.
#pragma once

#include <cstdint>
#include <cstring>

#include "bridge/bridge_commands.h"

static_assert(kCisBlockSize <= kFlashChunkSize, "the CIS block fits the buffers below");

// How the reads ended.
struct AgreeingReads {
  bool agreed = false;
  int reads = 0;                 // the reads made, those before the call included
  ScsiResult last = {};          // the last read's result
  bool previousArrived = false;  // whether the read before the last one arrived
};

// Reads the length bytes (at most kFlashChunkSize) into a buffer of its own
// with read(uint8_t* into), which gives the command's result, until two
// reads in a row arrive alike, maxReads reads in all at most. block holds
// the readsMade reads before the call, the last of them arrived or not as
// blockArrived says; on agreement it receives the agreed bytes, otherwise it
// stays as it was.
template <typename Read>
AgreeingReads ReadUntilTwoAgree(uint8_t* block, uint32_t length, int readsMade, bool blockArrived,
                                int maxReads, Read read) {
  uint8_t previous[kFlashChunkSize];
  uint8_t again[kFlashChunkSize];
  std::memcpy(previous, block, length);
  bool previousArrived = blockArrived;
  AgreeingReads result;
  result.reads = readsMade;
  for (int n = readsMade + 1; n <= maxReads; ++n) {
    std::memset(again, 0, sizeof again);
    result.last = read(again);
    result.reads = n;
    result.previousArrived = previousArrived;
    const bool arrived = result.last.Good();
    if (arrived && previousArrived && std::memcmp(previous, again, length) == 0) {
      std::memcpy(block, again, length);
      result.agreed = true;
      return result;
    }
    std::memcpy(previous, again, length);
    previousArrived = arrived;
  }
  return result;
}
