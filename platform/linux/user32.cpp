// Message boxes of the Linux program for a real product, on the terminal.
#include <cstdio>

#include "platform/posix/terminal_dialog.h"
#include "platform/windows_api.h"

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  return posix_platform::AnswerOnTerminal(caption != nullptr ? caption : "Error",
                                          text != nullptr ? text : "", type, stdin, stderr);
}
