// SetConsoleCtrlHandler and ExitProcess over POSIX signals, and the output
// signals ignored: the mechanism both Linux platforms share; each reports
// the error code in its own way.
#pragma once

#include "platform/windows_api.h"

namespace posix_platform {

// Adds (add TRUE) or removes a handler. 0 when done, otherwise the Windows
// error code: ERROR_INVALID_PARAMETER for a null handler or one not added,
// ERROR_NOT_ENOUGH_MEMORY when the list is full.
DWORD ChangeConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Ignores SIGPIPE and SIGXFSZ from now on: a write to a pipe nobody reads
// any more, or past the file size limit, then fails (EPIPE, EFBIG) as a
// failed write does on Windows, instead of ending the process. Call it
// first thing, before anything is written.
void IgnoreOutputSignals();

// Flushes the standard streams and ends the process with the low byte of
// exitCode; with STATUS_CONTROL_C_EXIT after a handler took a signal, ends
// by that signal instead.
[[noreturn]] void EndProcess(UINT exitCode);

}  // namespace posix_platform
