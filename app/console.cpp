// The console stream of a run's lines, and the program's error lines.
#include "app/console.h"

#include <cstdarg>

void Console::Write(const char* text) const {
  if (prefix_.empty()) {
    (void)std::fputs(text, stream_);
    return;
  }
  pending_ += text;
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string line = prefix_ + pending_.substr(0, end + 1);
    (void)std::fputs(line.c_str(), stream_);
    pending_.erase(0, end + 1);
  }
}

void Console::Printf(const char* format, ...) const {
  std::va_list arguments;
  va_start(arguments, format);
  if (prefix_.empty()) {
    (void)std::vfprintf(stream_, format, arguments);
  } else {
    char text[512];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length >= 0) Write(text);
  }
  va_end(arguments);
}

void Console::Flush() const { (void)std::fflush(stream_); }

void PrintErrorLine(const std::string& text, std::FILE* stream) {
  // One write, so that the line does not mix with another program's output.
  const std::string line = "tk930s-updater: " + text + "\n";
  (void)std::fputs(line.c_str(), stream);
}
