// Fuzz entry: the image file of mode C, any length, through LoadImageFile.
// The input is written to a file in the scratch directory whose path the
// loader is given; the loader itself prints nothing and shows no dialog.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "firmware/firmware_image.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// Writes a new file each time: a file truncated and rewritten is flushed to
// disk on close by some file systems, which would slow every input down.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  ::unlink(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
}

inline int ImageFile(const uint8_t* data, size_t size) {
  const std::string path = ScratchDirectory::File("image.bin");
  WriteWholeFile(path, data, size);

  emu::Machine machine;
  OnFreshMachine(machine, [&] {
    std::unique_ptr<FirmwareImage> image(new FirmwareImage);
    std::memset(image.get(), 0xCC, sizeof *image);  // what an earlier load might have left
    StdoutCapture console;
    const ImageFileLoad result = LoadImageFile(path.c_str(), *image);
    FUZZ_CHECK(console.Text().empty());
    FUZZ_CHECK(machine.log.dialogs.empty());

    if (size < kMinImageFileSize) {
      FUZZ_CHECK(result == ImageFileLoad::TooSmall);
      return;
    }
    if (size >= kFirmwareImageSize) {
      FUZZ_CHECK(result == ImageFileLoad::TooBig);
      return;
    }

    // Accepted: the file's bytes from offset 0, zeros up to the end of the
    // flash, and the version stamp where the file holds it.
    FUZZ_CHECK(result == ImageFileLoad::Loaded);
    FUZZ_CHECK(image->loadedLength == size);
    FUZZ_CHECK(std::memcmp(image->bytes, data, size) == 0);
    for (size_t i = size; i < kFirmwareImageSize; ++i) FUZZ_CHECK(image->bytes[i] == 0);
    const FirmwareVersion version = ImageVersion(*image);
    FUZZ_CHECK(std::memcmp(version.bytes, data + kVersionStampOffset, 4) == 0);
  });
  return 0;
}

}  // namespace fuzz
