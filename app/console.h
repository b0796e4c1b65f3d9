// A run's console lines: the stream they go to (standard output, or
// standard error when standard output is kept for the JSON report), and the
// program's error lines on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

class Console {
 public:
  // linePrefix: for a run among several at once (--all), what each of its
  // lines begins with ("E: "); its lines are then written whole, one write
  // each, so that the runs' lines do not mix.
  explicit Console(std::FILE* stream = stdout, std::string linePrefix = std::string())
      : stream_(stream), prefix_(std::move(linePrefix)) {}

  // Writes text as it stands, without printf's formatting machinery, which
  // costs more than the write itself.
  void Write(const char* text) const;
  void Write(const std::string& text) const { Write(text.c_str()); }
  [[gnu::format(printf, 2, 3)]] void Printf(const char* format, ...) const;
  // Flushes the stream (after a progress counter).
  void Flush() const;

  std::FILE* Stream() const { return stream_; }
  // The lines go out whole, with a prefix (a run among several).
  bool WholeLines() const { return !prefix_.empty(); }
  const std::string& LinePrefix() const { return prefix_; }

 private:
  std::FILE* stream_;
  std::string prefix_;
  mutable std::string pending_;  // with a prefix: the line not ended yet
};

// "tk930s-updater: <text>" and a line end on stream (standard error unless a
// run names its own): the one form of every line that says why the program
// cannot do what it was asked.
void PrintErrorLine(const std::string& text, std::FILE* stream = stderr);
