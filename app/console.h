// The updater's console lines: standard output, or standard error when
// standard output is kept for the run's JSON report.
#pragma once

#include <cstdio>

// printf to the console stream.
[[gnu::format(printf, 1, 2)]] void ConsolePrintf(const char* format, ...);

// Writes text as it stands to the console stream, without printf's
// formatting machinery, which costs more than the write itself.
void ConsoleWrite(const char* text);

// Flushes the console stream (after a progress counter).
void ConsoleFlush();

// From now on the console lines go to standard error.
void SendConsoleToStandardError();

// The console stream: stdout unless SendConsoleToStandardError was called.
std::FILE* ConsoleStream();
