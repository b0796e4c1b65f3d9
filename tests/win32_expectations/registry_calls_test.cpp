// The registry calls the product makes, with the sizes and return codes
// Windows documents, on the emulated registry and on Wine's.
#include <cstring>
#include <string>

#include "win32/windows_api.h"
#include "test_platform.h"

namespace {

using tk930s_test::PlatformTest;
using tk930s_test::TestRegistry;

class RegistryCalls : public PlatformTest {
 protected:
  void SetUp() override {
    keys_.Set("Enum\\C29A0001", "HardWareKey", REG_SZ, std::string("SCSI\\X\\0", 9));
    keys_.Set("Enum\\C29A0002", "HardWareKey", REG_SZ, std::string("SCSI\\Y\\0", 9));
    keys_.Set("Drive", "CurrentDriveLetterAssignment", REG_SZ, std::string("EF", 3));
    keys_.Set("Drive", "Identifier", REG_BINARY, std::string("\x5C\x00\x3F\x00", 4));
  }
  void TearDown() override {
    for (HKEY key : open_) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    PlatformTest::TearDown();
  }
  HKEY Open(const char* subKey, REGSAM access) {
    HKEY key = nullptr;
    const std::string path = std::string(TestRegistry::kRoot) + "\\" + subKey;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key), ERROR_SUCCESS) << path;
    if (key != nullptr) open_.push_back(key);
    return key;
  }

  TestRegistry keys_;
  std::vector<HKEY> open_;
};

// A text value's size counts its terminator; a buffer one byte short gets
// ERROR_MORE_DATA and the size it needs.
TEST_F(RegistryCalls, TextValueSizeCountsTheTerminator) {
  HKEY key = Open("Drive", KEY_QUERY_VALUE);
  ASSERT_NE(key, nullptr);
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "CurrentDriveLetterAssignment", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 3u);
  char shortBuffer[2] = {0, 0};
  size = sizeof shortBuffer;
  EXPECT_EQ(RegQueryValueExA(key, "CurrentDriveLetterAssignment", nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(shortBuffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  char text[8];
  std::memset(text, 'x', sizeof text);
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "CurrentDriveLetterAssignment", nullptr, &type,
                             reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(text, "EF");
}

// A binary value comes back byte for byte with its own size, whatever the
// buffer's size; a missing value or key is ERROR_FILE_NOT_FOUND.
TEST_F(RegistryCalls, BinaryValueAndMissingNames) {
  HKEY key = Open("Drive", KEY_QUERY_VALUE);
  ASSERT_NE(key, nullptr);
  unsigned char data[16];
  std::memset(data, 0xEE, sizeof data);
  DWORD type = 0;
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Identifier", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(data, "\x5C\x00\x3F\x00\xEE", 5), 0);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "NoSuchValue", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);

  HKEY missing = nullptr;
  const std::string path = std::string(TestRegistry::kRoot) + "\\NoSuchKey";
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
}

// Key names are compared without regard to case.
TEST_F(RegistryCalls, KeyNamesIgnoreCase) {
  HKEY key = Open("drive", KEY_QUERY_VALUE);
  ASSERT_NE(key, nullptr);
  HKEY parent = Open("ENUM", KEY_READ);
  ASSERT_NE(parent, nullptr);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExA(parent, "c29a0002", 0, KEY_QUERY_VALUE, &child), ERROR_SUCCESS);
  if (child != nullptr) open_.push_back(child);
}

// Enumeration: a name buffer without room for the terminator gets
// ERROR_MORE_DATA; with room, the length without it; past the last key,
// ERROR_NO_MORE_ITEMS.
TEST_F(RegistryCalls, EnumerationEndsWithNoMoreItemsAndRefusesShortBuffers) {
  HKEY key = Open("Enum", KEY_ENUMERATE_SUB_KEYS);
  ASSERT_NE(key, nullptr);
  char name[16];
  DWORD size = 8;  // "C29A0001" needs nine with its terminator
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = 9;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(name, "C29A0001");
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "C29A0002");
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryCalls, AClosedKeyIsAnInvalidHandle) {
  HKEY key = nullptr;
  const std::string path = std::string(TestRegistry::kRoot) + "\\Drive";
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

}  // namespace
