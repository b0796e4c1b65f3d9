// Console control handlers and ending the process on the emulated machine:
// the shared signal mechanism, with the machine's last error and its exit
// hook.
#include "emulator/machine.h"
#include "platform/posix/console_signals.h"
#include "platform/windows_api.h"

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  const DWORD error = posix_platform::ChangeConsoleCtrlHandler(handler, add);
  if (error == 0) return TRUE;
  emu::Current().lastError = error;
  return FALSE;
}

void WINAPI ExitProcess(UINT exitCode) {
  emu::Machine& m = emu::Current();
  if (m.exitProcess) m.exitProcess(exitCode);
  posix_platform::EndProcess(exitCode);
}
