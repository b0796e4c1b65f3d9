// The console stream of the updater's lines.
#include "app/console.h"

#include <cstdarg>

namespace {

bool toStandardError = false;

}  // namespace

std::FILE* ConsoleStream() { return toStandardError ? stderr : stdout; }

void ConsolePrintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  (void)std::vfprintf(ConsoleStream(), format, arguments);
  va_end(arguments);
}

void ConsoleWrite(const char* text) { (void)std::fputs(text, ConsoleStream()); }

void ConsoleFlush() { (void)std::fflush(ConsoleStream()); }

void SendConsoleToStandardError() { toStandardError = true; }
