// Reading the version from the flash; programming it with verification.
#pragma once

#include <cstdint>

#include "app/UpdateMode.h"
#include "firmware/FirmwareImage.h"

uint32_t ReadFirmwareVersion();
int ProgramFlash(UpdateMode mode, const FirmwareImage& image);
int UpdateFirmware(UpdateMode mode, const FirmwareImage& image);
