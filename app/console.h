// A run's console lines: the stream they go to (standard output, or
// standard error when standard output is kept for the JSON report), and the
// program's error lines on standard error.
#pragma once

#include <cstdio>
#include <string>

class Console {
 public:
  explicit Console(std::FILE* stream = stdout) : stream_(stream) {}

  // Writes text as it stands, without printf's formatting machinery, which
  // costs more than the write itself.
  void Write(const char* text) const;
  void Write(const std::string& text) const { Write(text.c_str()); }
  [[gnu::format(printf, 2, 3)]] void Printf(const char* format, ...) const;
  // Flushes the stream (after a progress counter).
  void Flush() const;

  std::FILE* Stream() const { return stream_; }

 private:
  std::FILE* stream_;
};

// "tk930s-updater: <text>" and a line end on stream (standard error unless a
// run names its own): the one form of every line that says why the program
// cannot do what it was asked.
void PrintErrorLine(const std::string& text, std::FILE* stream = stderr);
