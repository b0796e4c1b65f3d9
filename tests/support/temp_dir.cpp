/*
 * Creates a uniquely named directory at construction and resolves file names against it. If
 * creation fails, path_ stays empty, the test is marked failed and the destructor removes nothing.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <stdlib.h>
#endif

namespace tk930s_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
#ifdef _WIN32
  // A name nobody else holds: creating an existing directory fails, and the
  // next name is tried.
  static int counter = 0;
  for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
    const fs::path dir = fs::temp_directory_path() /
                         ("tk930s-test-" + std::to_string(_getpid()) + "-" + std::to_string(counter++));
    std::error_code error;
    // Returns false for a directory that already exists, leaving path_ empty so that the loop goes
    // on.
    if (fs::create_directory(dir, error)) path_ = dir.string();
  }
#else
  std::string base = fs::temp_directory_path().string() + "/tk930s-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
#endif
  EXPECT_FALSE(path_.empty()) << "could not make a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = File(name);
  std::error_code ignored;
  // An error here is not lost: the file then fails to open and the check below reports it.
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after close, so that a failure while flushing the last bytes counts as well.
  EXPECT_TRUE(out) << "could not write " << path;
  return path;
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& content) const {
  return Write(name, std::string(content.begin(), content.end()));
}

}  // namespace tk930s_test
