// The firmware image buffer and its two sources: the image compiled into the
// program and an image file.
#include "firmware/FirmwareImage.h"

#include <cstring>

#include "platform/windows_api.h"

static_assert(kBuiltInImageSize <= kFirmwareImageSize, "the built-in image must fit the flash");
static_assert(kVersionStampOffset + 4 <= kMinImageFileSize,
              "every accepted image must hold the version stamp");

void LoadBuiltInImage(FirmwareImage& image) {
  std::memset(image.bytes, 0, sizeof image.bytes);
  std::memcpy(image.bytes, BuiltInImage, kBuiltInImageSize);
  image.loadedLength = kBuiltInImageSize;
}

namespace {

// Opens the image for reading. Only a disk file is an image: a pipe, a
// console or another device may never end its read, or block it for ever.
HANDLE OpenImageFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

ImageFileLoad LoadImageFile(const char* path, FirmwareImage& image) {
  HANDLE file = OpenImageFile(path);
  if (file == INVALID_HANDLE_VALUE) return ImageFileLoad::NotFound;

  // Up to a whole flash: a file that fills it is too big. A read error ends
  // early and is judged by the length like a short file.
  std::memset(image.bytes, 0, sizeof image.bytes);
  DWORD length = 0;
  while (length < kFirmwareImageSize) {
    DWORD got = 0;
    if (!ReadFile(file, image.bytes + length, kFirmwareImageSize - length, &got, nullptr) ||
        got == 0 || got > kFirmwareImageSize - length) {
      break;
    }
    length += got;
  }
  CloseHandle(file);
  image.loadedLength = length;

  if (length < kMinImageFileSize) return ImageFileLoad::TooSmall;
  if (length == kFirmwareImageSize) return ImageFileLoad::TooBig;
  return ImageFileLoad::Loaded;
}

FirmwareVersion ImageVersion(const FirmwareImage& image) {
  return FirmwareVersion::FromStamp(image.bytes + kVersionStampOffset);
}
