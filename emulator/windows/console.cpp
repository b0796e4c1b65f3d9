// The console on the emulated machine: the standard handles, the console's
// mode, code page and wide-character writes (to the host's standard stream,
// logged), the conversion from UTF-16 to a code page, and the console
// control handlers and ending the process (the POSIX interrupt handlers,
// with the machine's last error and its exit hook).
#include <unistd.h>

#include <string>

#include "emulator/machine.h"
#include "emulator/windows/console_signals.h"
#include "emulator/windows/cp932_characters.h"
#include "platform/posix/common/interrupt_signals.h"
#include "win32/windows_api.h"

namespace {

// A console control handler, kept as the context of its signal handler:
// SIGQUIT is Ctrl+Break, every other signal Ctrl+C.
bool CallConsoleHandler(emu::InterruptKind kind, uintptr_t context) {
  const auto handler = reinterpret_cast<PHANDLER_ROUTINE>(context);
  const DWORD type =
      kind == emu::InterruptKind::Break ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  return handler(type) != FALSE;
}

// The standard handles: values outside the machine's handle table, each the
// host descriptor of the same number.
constexpr uintptr_t kStandardHandleBase = 0x10;

int StandardDescriptor(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value >= kStandardHandleBase && value <= kStandardHandleBase + 2
             ? static_cast<int>(value - kStandardHandleBase)
             : -1;
}

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which) {
  emu::ApiLock lock;
  if (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
  }
  const uintptr_t descriptor = static_cast<DWORD>(-10) - which;  // 0, 1, 2
  return reinterpret_cast<HANDLE>(kStandardHandleBase + descriptor);
}

BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode) {
  emu::ApiLock lock;
  // Standard error alone is ever a console here, as the machine says.
  if (StandardDescriptor(console) != 2 || !emu::Current().standardErrorIsConsole) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (mode != nullptr) *mode = 0x0003;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
  return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE console, const void* text, DWORD characters, LPDWORD written,
                          LPVOID) {
  emu::ApiLock lock;
  emu::Machine& m = emu::Current();
  DWORD mode = 0;
  if (m.faults.Check(emu::Api::WriteConsoleW) || !GetConsoleMode(console, &mode) || text == nullptr) {
    emu::LastError() = ERROR_CALL_NOT_IMPLEMENTED;
    return FALSE;
  }
  const std::u16string wide(static_cast<const char16_t*>(text), characters);
  const std::string utf8 = host_platform::Utf16ToUtf8(wide.c_str());
  m.log.consoleText.push_back(utf8);
  // The host's terminal shows UTF-8.
  for (size_t done = 0; done < utf8.size();) {
    const ssize_t put = ::write(StandardDescriptor(console), utf8.data() + done, utf8.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  if (written != nullptr) *written = characters;
  return TRUE;
}

UINT WINAPI GetConsoleOutputCP(void) { return emu::Current().consoleOutputCodePage; }

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR bytes,
                               int byteSize, LPCSTR, LPBOOL) {
  emu::ApiLock lock;
  if (wide == nullptr || (codePage != CP_UTF8 && codePage != 932)) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::u16string text = wideLength < 0 ? std::u16string(wide) : std::u16string(wide, wideLength);
  const bool terminated = wideLength < 0;
  std::string converted = host_platform::Utf16ToUtf8(text.c_str());
  if (codePage == 932) converted = host_platform::Utf8ToCp932(converted);
  if (terminated) converted.push_back('\0');
  const int size = static_cast<int>(converted.size());
  if (byteSize == 0) return size;
  if (bytes == nullptr || byteSize < size) {
    emu::LastError() = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  converted.copy(bytes, converted.size());
  return size;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  emu::ApiLock lock;
  // A null handler (ignore Ctrl+C) is not offered: the updater never asks.
  DWORD error = ERROR_INVALID_PARAMETER;
  if (handler != nullptr) {
    const emu::InterruptHandler registration{CallConsoleHandler,
                                                        reinterpret_cast<uintptr_t>(handler)};
    const emu::HandlerChange change =
        add ? emu::AddInterruptHandler(registration)
            : emu::RemoveInterruptHandler(registration);
    if (change == emu::HandlerChange::Done) return TRUE;
    if (change == emu::HandlerChange::Full) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  emu::LastError() = error;
  return FALSE;
}

void WINAPI ExitProcess(UINT exitCode) {
  emu::ApiLock lock;
  emu::Machine& m = emu::Current();
  if (m.exitProcess) m.exitProcess(exitCode);
  // Ctrl+C's status ends the process by the signal a handler took.
  if (exitCode == STATUS_CONTROL_C_EXIT) emu::EndByTakenSignal();
  posix_platform::EndProcess(exitCode);
}
