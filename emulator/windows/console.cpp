// Console control handlers and ending the process on the emulated machine:
// the POSIX interrupt handlers, with the machine's last error and its exit
// hook.
#include "emulator/machine.h"
#include "platform/posix/common/interrupt_signals.h"
#include "win32/windows_api.h"

namespace {

// A console control handler, kept as the context of its signal handler:
// SIGQUIT is Ctrl+Break, every other signal Ctrl+C.
bool CallConsoleHandler(posix_platform::InterruptKind kind, uintptr_t context) {
  const auto handler = reinterpret_cast<PHANDLER_ROUTINE>(context);
  const DWORD type =
      kind == posix_platform::InterruptKind::Break ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  return handler(type) != FALSE;
}

}  // namespace

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  // A null handler (ignore Ctrl+C) is not offered: the updater never asks.
  DWORD error = ERROR_INVALID_PARAMETER;
  if (handler != nullptr) {
    const posix_platform::InterruptHandler registration{CallConsoleHandler,
                                                        reinterpret_cast<uintptr_t>(handler)};
    const posix_platform::HandlerChange change =
        add ? posix_platform::AddInterruptHandler(registration)
            : posix_platform::RemoveInterruptHandler(registration);
    if (change == posix_platform::HandlerChange::Done) return TRUE;
    if (change == posix_platform::HandlerChange::Full) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  emu::Current().lastError = error;
  return FALSE;
}

void WINAPI ExitProcess(UINT exitCode) {
  emu::Machine& m = emu::Current();
  if (m.exitProcess) m.exitProcess(exitCode);
  // Ctrl+C's status ends the process by the signal a handler took.
  posix_platform::EndProcess(exitCode, exitCode == STATUS_CONTROL_C_EXIT);
}
