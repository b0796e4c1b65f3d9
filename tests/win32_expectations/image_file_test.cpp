// Image files read from real files: the accepted sizes 27,136 to 32,767
// bytes, the refusals below and above, a missing file, and what a load
// leaves in the 32 KiB image buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/firmware_image.h"
#include "test_platform.h"

namespace {

using tk930s_test::PlatformTest;
using tk930s_test::TempDir;

// Bytes that differ from their neighbours and from zero, with a version
// stamp at 0x1003 when the file is long enough to hold one.
std::string ImageBytes(size_t size, const uint8_t stamp[4]) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251 + 1);
  if (size >= kVersionStampOffset + 4) std::memcpy(&bytes[kVersionStampOffset], stamp, 4);
  return bytes;
}

class ImageFile : public PlatformTest {
 protected:
  void SetUp() override {
    image_ = std::make_unique<FirmwareImage>();
    std::memset(image_->bytes, 0xEE, sizeof image_->bytes);  // must not survive a load
    image_->loadedLength = 0;
  }
  ImageFileLoad Load(const std::string& path) { return LoadImageFile(path.c_str(), *image_); }

  TempDir dir_;
  std::unique_ptr<FirmwareImage> image_;
};

TEST_F(ImageFile, AcceptedSizesLoadWholeAndZeroTheRest) {
  struct Case {
    size_t size;
    uint8_t stamp[4];
  };
  const Case cases[] = {
      {.size = 27136, .stamp = {0x03, 0x20, 0x13, 0x03}},
      {.size = 27319, .stamp = {0x03, 0x20, 0x12, 0x07}},
      {.size = 32767, .stamp = {0x0A, 0x00, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::memset(image_->bytes, 0xEE, sizeof image_->bytes);
    const std::string bytes = ImageBytes(c.size, c.stamp);
    ASSERT_EQ(Load(dir_.Write("image.bin", bytes)), ImageFileLoad::Loaded);
    EXPECT_EQ(image_->loadedLength, c.size);
    EXPECT_EQ(std::memcmp(image_->bytes, bytes.data(), c.size), 0);
    size_t nonzeroTail = 0;
    for (size_t i = c.size; i < kFirmwareImageSize; ++i) nonzeroTail += image_->bytes[i] != 0;
    EXPECT_EQ(nonzeroTail, 0u);
    const FirmwareVersion version = ImageVersion(*image_);
    EXPECT_EQ(std::memcmp(version.bytes, c.stamp, 4), 0);
  }
}

TEST_F(ImageFile, RefusedSizesSayWhy) {
  const uint8_t stamp[4] = {0x03, 0x20, 0x13, 0x03};
  struct Case {
    size_t size;
    ImageFileLoad load;
  };
  const Case cases[] = {
      {.size = 0, .load = ImageFileLoad::TooSmall},
      {.size = 1, .load = ImageFileLoad::TooSmall},
      {.size = 27135, .load = ImageFileLoad::TooSmall},
      {.size = 32768, .load = ImageFileLoad::TooBig},
      {.size = 65536, .load = ImageFileLoad::TooBig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Load(dir_.Write("image.bin", ImageBytes(c.size, stamp))), c.load);
  }
}

TEST_F(ImageFile, FileThatCannotBeOpenedIsNotFound) {
  const std::string paths[] = {dir_.File("missing.bin"), dir_.File("no-dir") + "/missing.bin",
                               ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Load(path), ImageFileLoad::NotFound);
  }
}

// Only a disk file is an image: a directory does not open, and the null
// device ("NUL", a character device on Windows; a missing file here) is
// refused before anything is read from it.
TEST_F(ImageFile, OnlyADiskFileIsAnImage) {
  const std::string directory = dir_.File(".");
  const std::string paths[] = {directory, "NUL"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Load(path), ImageFileLoad::NotFound);
    EXPECT_EQ(image_->bytes[0], 0xEE) << "something was read";
  }
}

}  // namespace
