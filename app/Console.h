// The updater's console lines: standard output, or standard error when
// standard output is kept for the run's JSON report.
#pragma once

#include <cstdio>

// printf to the console stream.
[[gnu::format(printf, 1, 2)]] void ConsolePrintf(const char* format, ...);

// Writes a line as it stands to the console stream, without the formatting
// machinery: for the constant lines printed between device commands.
void ConsoleWrite(const char* text);

// Flushes the console stream (after a progress counter).
void ConsoleFlush();

// From now on the console lines go to standard error.
void SendConsoleToStandardError();

// The console stream: stdout unless SendConsoleToStandardError was called.
std::FILE* ConsoleStream();
