// Saving the product's CIS block before the update: read until two reads
// agree, and checked for the product's signature.
#pragma once

#include <cstdint>

#include "bridge/bridge_commands.h"
#include "firmware/failure.h"

// Reads the CIS block until two reads in a row arrive and agree, at most
// four reads, so that a block that came back altered once is never written
// back, and copies it to cisBackup (kCisBlockSize bytes); then checks that
// it holds the signature "VD3CIS" at offset 2. Ok when both held; passes
// counts the reads. On a failure (under "CIS backup") the backup stays as
// it was when no two reads agreed (the last read's result, or the
// comparison, is the reason), or holds the block without the signature.
JobResult BackUpCis(DeviceChannel& channel, uint8_t* cisBackup);
