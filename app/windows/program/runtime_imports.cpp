// Three wide-character kernel32 calls that the static C and C++ runtime
// libraries make: libgcc's thread support and unwinder create semaphores
// with CreateSemaphoreW, and the C runtime's locale and random-number
// helpers look up DLLs with GetModuleHandleW and LoadLibraryW. Windows 95,
// 98 and Me do not implement these, and the ASPI transport exists for those
// systems, so the program fills the import slots itself and answers each
// call through the ANSI form. The names involved are ASCII DLL names or
// none at all; any name is converted through the system code page.
#include "win32/windows_api.h"

namespace {

// The wide name in the system code page; false when it cannot be converted
// into a buffer of MAX_PATH bytes.
bool NarrowName(LPCWSTR wide, char (&narrow)[MAX_PATH]) {
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, MAX_PATH, nullptr, nullptr) > 0) {
    return true;
  }
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

HMODULE WINAPI AnsiGetModuleHandle(LPCWSTR name) {
  if (name == nullptr) return GetModuleHandleA(nullptr);
  char narrow[MAX_PATH];
  return NarrowName(name, narrow) ? GetModuleHandleA(narrow) : nullptr;
}

HMODULE WINAPI AnsiLoadLibrary(LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char narrow[MAX_PATH];
  return NarrowName(name, narrow) ? LoadLibraryA(narrow) : nullptr;
}

HANDLE WINAPI AnsiCreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                  LPCWSTR name) {
  if (name == nullptr) return CreateSemaphoreA(attributes, initial, maximum, nullptr);
  char narrow[MAX_PATH];
  return NarrowName(name, narrow) ? CreateSemaphoreA(attributes, initial, maximum, narrow)
                                  : nullptr;
}

}  // namespace

// The import address slots that the runtime libraries call through; with
// these defined the linker takes no import of the wide forms.
extern "C" {
HMODULE(WINAPI* tk930s_slot_GetModuleHandleW)(LPCWSTR) __asm__("__imp__GetModuleHandleW@4") =
    AnsiGetModuleHandle;
HMODULE(WINAPI* tk930s_slot_LoadLibraryW)(LPCWSTR) __asm__("__imp__LoadLibraryW@4") =
    AnsiLoadLibrary;
HANDLE(WINAPI* tk930s_slot_CreateSemaphoreW)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR) __asm__(
    "__imp__CreateSemaphoreW@16") = AnsiCreateSemaphore;
}
