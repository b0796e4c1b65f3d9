// SetConsoleCtrlHandler and ExitProcess over POSIX signals: the mechanism
// both Linux platforms share; each reports the error code in its own way.
#pragma once

#include "platform/windows_api.h"

namespace posix_platform {

// Adds (add TRUE) or removes a handler. 0 when done, otherwise the Windows
// error code: ERROR_INVALID_PARAMETER for a null handler or one not added,
// ERROR_NOT_ENOUGH_MEMORY when the list is full.
DWORD ChangeConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Flushes the standard streams and ends the process with the low byte of
// exitCode; with STATUS_CONTROL_C_EXIT after a handler took a signal, ends
// by that signal instead.
[[noreturn]] void EndProcess(UINT exitCode);

}  // namespace posix_platform
