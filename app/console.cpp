// The console stream of a run's lines, and the program's error lines.
#include "app/console.h"

#include <cstdarg>

void Console::Write(const char* text) const { (void)std::fputs(text, stream_); }

void Console::Printf(const char* format, ...) const {
  std::va_list arguments;
  va_start(arguments, format);
  (void)std::vfprintf(stream_, format, arguments);
  va_end(arguments);
}

void Console::Flush() const { (void)std::fflush(stream_); }

void PrintErrorLine(const std::string& text, std::FILE* stream) {
  // One write, so that the line does not mix with another program's output.
  const std::string line = "tk930s-updater: " + text + "\n";
  (void)std::fputs(line.c_str(), stream);
}
