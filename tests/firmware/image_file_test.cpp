// The firmware image: the built-in one as the build embedded it, and image
// files of every size class, as the load's outcome and the loaded buffer
// show them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "firmware/firmware_image.h"
#include "tests/support/firmware_product.h"
#include "tests/support/temp_dir.h"

namespace {

using tk930s_test::Bytes;
using tk930s_test::DirtyImage;

// Counts what /proc/self/fd lists, including ".", ".." and the descriptor opendir holds itself, so
// only the difference between two calls means anything. If the directory cannot be opened each
// call gives 0, and a comparison of two calls passes.
size_t OpenDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A file that cannot be opened gives an empty vector, so callers assert the size before they use
// the bytes.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

// A file of <size> bytes, no two neighbouring bytes alike, with <stamp> at
// 0x1003 when it reaches that far.
std::vector<uint8_t> ImageFileBytes(size_t size, const uint8_t stamp[4]) {
  std::vector<uint8_t> bytes(size);
  // Neighbours differ by 13, or by 14 where i >> 9 steps. i * 13 alone repeats every 256 bytes;
  // the shift sets 512-byte blocks apart: byte 0 is 0x11, byte 512 is 0x12.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x11 + i * 13 + (i >> 9));
  // The bound is tested for each byte, so a size of 0 or one that ends inside the stamp never
  // writes past the vector.
  for (size_t i = 0; i < 4 && kVersionStampOffset + i < size; ++i) {
    bytes[kVersionStampOffset + i] = stamp[i];
  }
  return bytes;
}

class ImageFileTest : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return dir_.Write(name, bytes);
  }

  // Runs LoadImageFile on <path>; the loader shows no dialog of its own.
  ImageFileLoad Load(const std::string& path, FirmwareImage& image) {
    // Both counts include descriptors the test itself holds, such as the listening socket below,
    // so only one left by the loader makes them differ.
    const size_t before = OpenDescriptors();
    const ImageFileLoad result = LoadImageFile(path.c_str(), image);
    EXPECT_EQ(OpenDescriptors(), before) << "the image file was left open";
    // The log accumulates, so tests that load in a loop clear it before each case; otherwise one
    // dialog would fail the later cases too.
    EXPECT_TRUE(machine_.log.dialogs.empty());
    return result;
  }

  emu::Machine machine_;
  // Built from machine_, so it must stay declared after it; members are destroyed in reverse
  // order, and the machine outlives its scope.
  emu::MachineScope scope_{machine_};
  tk930s_test::TempDir dir_;
};

struct SizeCase {
  size_t size;
  uint8_t stamp[4];
  ImageFileLoad load;
};

// Pairs on both sides of each limit: 27136 is the smallest size accepted and 32767 the largest.
// The 32767 case has a stamp of its own, so a version that did not come from the file would show.
const SizeCase kSizeCases[] = {
    {.size = 0, .stamp = {0x03, 0x20, 0x13, 0x03}, .load = ImageFileLoad::TooSmall},
    {.size = 27135, .stamp = {0x03, 0x20, 0x13, 0x03}, .load = ImageFileLoad::TooSmall},
    {.size = 27136, .stamp = {0x03, 0x20, 0x13, 0x03}, .load = ImageFileLoad::Loaded},
    {.size = 32767, .stamp = {0x0A, 0x00, 0xFF, 0x10}, .load = ImageFileLoad::Loaded},
    {.size = 32768, .stamp = {0x03, 0x20, 0x13, 0x03}, .load = ImageFileLoad::TooBig},
    {.size = 65536, .stamp = {0x03, 0x20, 0x13, 0x03}, .load = ImageFileLoad::TooBig},
};

TEST_F(ImageFileTest, SizesDecideAcceptanceAndTheTailBeyondTheFileIsZero) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE("file of " + std::to_string(c.size) + " bytes");
    machine_.log.dialogs.clear();
    const std::vector<uint8_t> bytes = ImageFileBytes(c.size, c.stamp);
    const std::string path = WriteFile("image-" + std::to_string(c.size) + ".bin", bytes);
    // A buffer that was already zero would hide a loader that forgets to clear the tail.
    auto image = DirtyImage();
    EXPECT_EQ(Load(path, *image), c.load);
    // For a rejected size only the result is checked, not what the buffer holds.
    if (c.load != ImageFileLoad::Loaded) continue;
    EXPECT_EQ(image->loadedLength, c.size);
    EXPECT_EQ(Bytes(image->bytes, c.size), bytes);
    EXPECT_EQ(Bytes(image->bytes + c.size, kFirmwareImageSize - c.size),
              std::vector<uint8_t>(kFirmwareImageSize - c.size, 0));
    const FirmwareVersion version = ImageVersion(*image);
    EXPECT_EQ(Bytes(version.bytes, 4), Bytes(c.stamp, 4));
  }
}

TEST_F(ImageFileTest, AFileThatCannotBeOpenedIsNotFound) {
  const std::string paths[] = {dir_.File("missing.bin"), "", dir_.File("no-such-dir/TK930S.bin")};
  for (const std::string& path : paths) {
    SCOPED_TRACE("path \"" + path + "\"");
    machine_.log.dialogs.clear();
    auto image = DirtyImage();
    EXPECT_EQ(Load(path, *image), ImageFileLoad::NotFound);
  }
}

// Only a regular file is an image. A directory, a FIFO with no writer, a
// device without end and a socket are not found, at once, with nothing
// read from them and nothing left open.
TEST_F(ImageFileTest, AnythingButARegularFileIsNotFound) {
  const std::string fifo = dir_.File("image.fifo");
  // With no writer, a plain blocking open for reading would wait here forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir_.File("image.sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // bind creates the socket's node in the directory, which gives the loader a path to try.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* kind;
    std::string path;
  } rows[] = {{"directory", dir_.Path()}, {"FIFO", fifo}, {"endless device", "/dev/zero"},
              {"socket", socketPath}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    machine_.log.dialogs.clear();
    auto image = DirtyImage();
    // Copied before the load, because the buffer's earlier content is the reference for "nothing
    // read".
    const std::vector<uint8_t> before(image->bytes, image->bytes + kFirmwareImageSize);
    EXPECT_EQ(Load(row.path, *image), ImageFileLoad::NotFound);
    EXPECT_EQ(Bytes(image->bytes, kFirmwareImageSize), before) << "something was read";
    EXPECT_TRUE(machine_.NothingOutstanding()) << machine_.DescribeLeftovers();
  }
  // Closing a socket does not remove its node, so it is unlinked by name. The loop uses only
  // EXPECT checks, so a failed row still reaches this cleanup.
  close(listener);
  unlink(socketPath.c_str());
  unlink(fifo.c_str());
}

TEST_F(ImageFileTest, TheBuiltInImageFillsTheStartAndLeavesItsTailZero) {
  auto image = DirtyImage();
  LoadBuiltInImage(*image);
  EXPECT_TRUE(machine_.log.dialogs.empty());
  EXPECT_EQ(image->loadedLength, 27319u);
  EXPECT_EQ(Bytes(image->bytes, 27319), Bytes(BuiltInImage, 27319));
  // The image and its tail fill 27319 + 5449 = 32768 bytes.
  EXPECT_EQ(Bytes(image->bytes + 27319, 5449), std::vector<uint8_t>(5449, 0));
  const FirmwareVersion version = ImageVersion(*image);
  EXPECT_EQ(Bytes(version.bytes, 4), std::vector<uint8_t>({0x03, 0x20, 0x13, 0x03}));
}

// The image named by TK930S_BUILTIN_IMAGE, or the generated test image.
std::string EmbeddedImagePath() {
  // If the cache cannot be read, the loop never runs and the generated image's path is returned.
  std::ifstream cache(std::string(TK930S_BINARY_DIR) + "/CMakeCache.txt");
  const std::string key = "TK930S_BUILTIN_IMAGE:FILEPATH=";
  for (std::string line; std::getline(cache, line);) {
    // Only a match at the start of the line counts; a line shorter than the key compares unequal.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.empty()) break;
    // A relative value is taken from the source directory, not from where the test runs.
    return value[0] == '/' ? value : std::string(TK930S_SOURCE_DIR) + "/" + value;
  }
  return std::string(TK930S_BINARY_DIR) + "/generated/tk930s-test-image.bin";
}

TEST(BuiltInImage, HoldsTheBytesOfTheImageFileTheBuildWasGiven) {
  const std::vector<uint8_t> file = ReadWholeFile(EmbeddedImagePath());
  // Stops here when the file is missing or of another length, before the comparison reads
  // anything.
  ASSERT_EQ(file.size(), 27319u) << EmbeddedImagePath();
  EXPECT_EQ(Bytes(BuiltInImage, kBuiltInImageSize), file);
  EXPECT_EQ(Bytes(BuiltInImage + 0x1003, 4), Bytes(kLatestFirmwareVersion.bytes, 4));
}

// The generated image must expose a comparison that skips or zeroes bytes:
// none of its bytes is 0x00 or 0xFF, and its 4 KiB chunks all differ.
TEST(TestImage, IsStampedAndHasNoZeroOrBlankByteAndNoTwoChunksAlike) {
  const std::vector<uint8_t> image =
      ReadWholeFile(std::string(TK930S_BINARY_DIR) + "/generated/tk930s-test-image.bin");
  // Must be an ASSERT: the iterators below reach offset 0x1007 and would pass the end of a shorter
  // vector.
  ASSERT_EQ(image.size(), 27319u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x1003, image.begin() + 0x1007),
            std::vector<uint8_t>({0x03, 0x20, 0x13, 0x03}));
  std::set<uint8_t> values(image.begin(), image.end());
  EXPECT_EQ(values.count(0x00), 0u);
  EXPECT_EQ(values.count(0xFF), 0u);
  // With 0x00 and 0xFF excluded, 254 values remain possible.
  EXPECT_GT(values.size(), 200u);
  std::set<std::vector<uint8_t>> chunks;
  // Takes whole chunks only: 27319 / 4096 gives 6, and the last 2743 bytes are not compared. The
  // set drops duplicates, so two equal chunks would leave fewer than 6.
  for (size_t at = 0; at + 4096 <= image.size(); at += 4096) {
    chunks.insert(std::vector<uint8_t>(image.begin() + at, image.begin() + at + 4096));
  }
  EXPECT_EQ(chunks.size(), image.size() / 4096);
}

}  // namespace
