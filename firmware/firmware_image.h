// The firmware image: the built-in one, an image file, and its version stamp.
#pragma once

#include <cstdint>

#include "firmware/firmware_version.h"

constexpr uint32_t kFirmwareImageSize = 32768;
constexpr uint32_t kBuiltInImageSize = 27319;
constexpr uint32_t kMinImageFileSize = 27136;
constexpr uint32_t kVersionStampOffset = 0x1003;
// The version of the built-in image (its stamp, checked when it is built).
constexpr FirmwareVersion kLatestFirmwareVersion = {{0x03, 0x20, 0x13, 0x03}};

struct FirmwareImage {
  uint8_t bytes[kFirmwareImageSize];
  uint32_t loadedLength;
};

// The bytes compiled into the program (generated at build time).
extern const uint8_t BuiltInImage[kBuiltInImageSize];

void LoadBuiltInImage(FirmwareImage& image);

// The version stamp of the built-in image.
FirmwareVersion BuiltInImageVersion();

// Whether the built-in image is the test image that a build without
// firmware generates (it carries a marker after its stamp): code that cannot
// run, never to be written to a real product.
bool BuiltInImageIsTestImage();

// How loading an image file ended.
enum class [[nodiscard]] ImageFileLoad {
  Loaded,    // the image holds the file's bytes; loadedLength is its length
  NotFound,  // no disk file could be opened at the path
  TooSmall,  // fewer than kMinImageFileSize bytes could be read
  TooBig,    // the file fills the whole flash or more
};

// Reads the file at path into image (zero beyond its length). Only a disk
// file is read: a pipe, a console or another device counts as not found.
ImageFileLoad LoadImageFile(const char* path, FirmwareImage& image);

// The version stamp of the image.
FirmwareVersion ImageVersion(const FirmwareImage& image);
