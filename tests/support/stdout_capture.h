// Catches what this process writes to its standard output (or, given 2, to
// its standard error): the file descriptor goes to a temporary file from
// construction until Text(), which puts the old one back and returns what
// was written.
#pragma once

#include <string>

namespace tk930s_test {

class StdoutCapture {
 public:
  explicit StdoutCapture(int descriptor = 1);
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture (once; later calls return the same text).
  std::string Text();

 private:
  void Restore();
  int descriptor_;
  int saved_ = -1;
  int file_ = -1;
  std::string path_;
  std::string text_;
};

// Runs the callable with its standard output caught and returns the output.
template <typename Body>
std::string CapturedStdout(Body&& body) {
  StdoutCapture capture;
  body();
  return capture.Text();
}

}  // namespace tk930s_test
