// Fuzz entry: the image file of mode C, any length, through LoadImageFile.
// The input is written to a file in the scratch directory, which
// FirmwareFilePath then names; dialogs go to the emulated machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/DialogTexts.h"
#include "app/Dialogs.h"
#include "app/UpdateMode.h"
#include "firmware/FirmwareImage.h"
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
    FirmwareFilePath = path;
    std::unique_ptr<FirmwareImage> image(new FirmwareImage);
    std::memset(image.get(), 0xCC, sizeof *image);  // what an earlier load might have left
    StdoutCapture console;
    const int result = LoadImageFile(*image);
    const std::string text = console.Text();

    const char* failure = nullptr;
    const char* dialog = nullptr;
    if (size < kMinImageFileSize) {
      failure = "FW size is too small.\n";
      dialog = kTextFileTooSmall;
    } else if (size >= kFirmwareImageSize) {
      failure = "FW size is too big.\n";
      dialog = kTextFileTooBig;
    }
    if (failure != nullptr) {
      FUZZ_CHECK(result == 0);
      FUZZ_CHECK(text == failure);
      FUZZ_CHECK(machine.log.dialogs.size() == 1);
      const emu::DialogRecord& shown = machine.log.dialogs[0];
      FUZZ_CHECK(shown.text == dialog && shown.caption == kDialogCaption);
      FUZZ_CHECK(shown.flags == MB_ICONWARNING && !shown.hadOwner);
      return;
    }

    // Accepted: the file's bytes from offset 0, zeros up to the end of the
    // flash, and the size and version lines.
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(machine.log.dialogs.empty());
    FUZZ_CHECK(image->loadedLength == size);
    FUZZ_CHECK(std::memcmp(image->bytes, data, size) == 0);
    for (size_t i = size; i < kFirmwareImageSize; ++i) FUZZ_CHECK(image->bytes[i] == 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "FW size=%u Bytes\nTavik FW (BIN FILE):\n VER : %x.%x.%x.%x\n",
                  static_cast<unsigned>(size), data[kVersionStampOffset], data[kVersionStampOffset + 1],
                  data[kVersionStampOffset + 2], data[kVersionStampOffset + 3]);
    FUZZ_CHECK(text == expected);
  });
  return 0;
}

}  // namespace fuzz
