// A directory of the tests' own under the system's temporary directory,
// removed with everything in it at destruction. Builds for the host and for
// the Windows test programs alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tk930s_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a file below the directory, in the system's own form.
  std::string File(const std::string& name) const;
  // Writes a file below the directory (making the folders on its way) and
  // returns its path; a file that cannot be written fails the test.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Write(const std::string& name, const std::vector<uint8_t>& content) const;

 private:
  std::string path_;
};

}  // namespace tk930s_test
