#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define TK_DUP _dup
#define TK_DUP2 _dup2
#define TK_CLOSE _close
#define TK_OPEN _open
#define TK_GETPID _getpid
#define TK_OPEN_FLAGS (_O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY)
#define TK_OPEN_MODE (_S_IREAD | _S_IWRITE)
#else
#include <unistd.h>
#define TK_DUP ::dup
#define TK_DUP2 ::dup2
#define TK_CLOSE ::close
#define TK_OPEN ::open
#define TK_GETPID ::getpid
#define TK_OPEN_FLAGS (O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC)
#define TK_OPEN_MODE 0600
#endif

namespace tk930s_test {

namespace fs = std::filesystem;

StdoutCapture::StdoutCapture(int descriptor) : descriptor_(descriptor) {
  std::fflush(stdout);
  std::fflush(stderr);
  static int counter = 0;
  for (int attempt = 0; attempt < 1000 && file_ < 0; ++attempt) {
    path_ = (fs::temp_directory_path() / ("tk930s-stdout-" + std::to_string(TK_GETPID()) + "-" +
                                          std::to_string(counter++)))
                .string();
    file_ = TK_OPEN(path_.c_str(), TK_OPEN_FLAGS, TK_OPEN_MODE);
  }
  if (file_ < 0) {
    ADD_FAILURE() << "could not make a file for the standard output";
    path_.clear();
    return;
  }
  saved_ = TK_DUP(descriptor_);
  if (saved_ < 0 || TK_DUP2(file_, descriptor_) < 0) {
    ADD_FAILURE() << "could not redirect descriptor " << descriptor_;
  }
}

StdoutCapture::~StdoutCapture() { Restore(); }

void StdoutCapture::Restore() {
  if (file_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_ >= 0) {
    TK_DUP2(saved_, descriptor_);
    TK_CLOSE(saved_);
    saved_ = -1;
  }
  TK_CLOSE(file_);
  file_ = -1;
  std::ifstream in(path_, std::ios::binary);
  text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::string StdoutCapture::Text() {
  Restore();
  return text_;
}

}  // namespace tk930s_test
