// Reading the version from the flash; programming it with verification.
#pragma once

#include <cstdint>

#include "app/UpdateMode.h"
#include "firmware/FirmwareImage.h"

// The version stamp of the flash. With holdsBuiltInImage, also whether every
// chunk was read and the flash holds BuiltInImage over its whole length.
uint32_t ReadFirmwareVersion(bool* holdsBuiltInImage = nullptr);
int ProgramFlash(UpdateMode mode, const FirmwareImage& image);
int UpdateFirmware(UpdateMode mode, const FirmwareImage& image);
