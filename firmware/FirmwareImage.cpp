// The firmware image buffer and its two sources: the image compiled into the
// program and the image file named by FirmwareFilePath.
#include "firmware/FirmwareImage.h"

#include <cstdio>
#include <cstring>

#include "app/DialogTexts.h"
#include "app/Dialogs.h"
#include "app/UpdateMode.h"
#include "platform/windows_api.h"

static_assert(kBuiltInImageSize <= kFirmwareImageSize, "the built-in image must fit the flash");
static_assert(kVersionStampOffset + 4 <= kMinImageFileSize,
              "every accepted image must hold the version stamp");

void LoadBuiltInImage(FirmwareImage& image) {
  std::memset(image.bytes, 0, sizeof image.bytes);
  std::memcpy(image.bytes, BuiltInImage, kBuiltInImageSize);
  image.loadedLength = kBuiltInImageSize;
}

int LoadImageFile(FirmwareImage& image) {
  std::FILE* file = std::fopen(FirmwareFilePath.c_str(), "rb");
  if (file == nullptr) {
    std::printf("FW file is not found.\n");
    ShowDialog(kTextFileNotFound, MB_ICONWARNING);
    return 0;
  }

  // One read of up to a whole flash: a file that fills it is too big. A read
  // error (a directory opened on a POSIX C library) ends early and is judged
  // by the length like a short file.
  std::memset(image.bytes, 0, sizeof image.bytes);
  const size_t length = std::fread(image.bytes, 1, kFirmwareImageSize, file);
  std::fclose(file);
  image.loadedLength = static_cast<uint32_t>(length);

  if (length < kMinImageFileSize) {
    std::printf("FW size is too small.\n");
    ShowDialog(kTextFileTooSmall, MB_ICONWARNING);
    return 0;
  }
  if (length == kFirmwareImageSize) {
    std::printf("FW size is too big.\n");
    ShowDialog(kTextFileTooBig, MB_ICONWARNING);
    return 0;
  }

  uint8_t version[4];
  ImageVersion(image, version);
  std::printf("FW size=%d Bytes\n", static_cast<int>(length));
  std::printf("Tavik FW (BIN FILE):\n VER : %x.%x.%x.%x\n", version[0], version[1], version[2],
              version[3]);
  return 1;
}

void ImageVersion(const FirmwareImage& image, uint8_t version[4]) {
  std::memcpy(version, image.bytes + kVersionStampOffset, 4);
}
