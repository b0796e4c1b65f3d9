// The firmware image buffer and its two sources: the image compiled into the
// program and an image file.
#include "firmware/firmware_image.h"

#include <cstring>

#include "platform/disk_file.h"

static_assert(kBuiltInImageSize <= kFirmwareImageSize, "the built-in image must fit the flash");
static_assert(kVersionStampOffset + 4 <= kMinImageFileSize,
              "every accepted image must hold the version stamp");

void LoadBuiltInImage(FirmwareImage& image) {
  std::memset(image.bytes, 0, sizeof image.bytes);
  std::memcpy(image.bytes, BuiltInImage, kBuiltInImageSize);
  image.loadedLength = kBuiltInImageSize;
}

FirmwareVersion BuiltInImageVersion() {
  return FirmwareVersion::FromStamp(BuiltInImage + kVersionStampOffset);
}

bool BuiltInImageIsTestImage() {
  // The marker that the generated test image carries after its version stamp.
  static constexpr char kMarker[] = "TK930S TEST IMAGE - NOT FIRMWARE";
  constexpr uint32_t kMarkerOffset = kVersionStampOffset + 5;
  return std::memcmp(BuiltInImage + kMarkerOffset, kMarker, sizeof kMarker - 1) == 0;
}

ImageFileLoad LoadImageFile(const char* path, FirmwareImage& image) {
  // Only a disk file is an image: a pipe, a console or another device may
  // never end its read, or block it for ever.
  DiskFile* file = OpenDiskFile(path);
  if (file == nullptr) return ImageFileLoad::NotFound;

  // Up to a whole flash: a file that fills it is too big. A read error ends
  // early and is judged by the length like a short file.
  std::memset(image.bytes, 0, sizeof image.bytes);
  uint32_t length = 0;
  while (length < kFirmwareImageSize) {
    uint32_t got = 0;
    if (!ReadDiskFile(file, image.bytes + length, kFirmwareImageSize - length, &got) ||
        got == 0 || got > kFirmwareImageSize - length) {
      break;
    }
    length += got;
  }
  CloseDiskFile(file);
  image.loadedLength = length;

  if (length < kMinImageFileSize) return ImageFileLoad::TooSmall;
  if (length == kFirmwareImageSize) return ImageFileLoad::TooBig;
  return ImageFileLoad::Loaded;
}

FirmwareVersion ImageVersion(const FirmwareImage& image) {
  return FirmwareVersion::FromStamp(image.bytes + kVersionStampOffset);
}
