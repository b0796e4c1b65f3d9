// The user's interface language on every Windows the program starts on.
//
// GetUserDefaultUILanguage came with Windows 2000; Windows 95, 98 and Me do
// not export it, and a program that imports it does not load there. The
// program fills its import slot itself with a function that looks the call
// up in kernel32 at run time and, where it is missing, answers with the
// user's locale (GetUserDefaultLangID, present since Windows 95), which on
// those systems is the language of their user interface as well.
#include "win32/windows_api.h"

namespace {

typedef LANGID(WINAPI* LanguageFn)(void);

LANGID WINAPI UserInterfaceLanguage() {
  static LanguageFn entry = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetUserDefaultUILanguage") : nullptr;
    return reinterpret_cast<LanguageFn>(reinterpret_cast<void (*)(void)>(found));
  }();
  return entry != nullptr ? entry() : GetUserDefaultLangID();
}

}  // namespace

// The import address slot that the program calls through; with it defined
// the linker takes no import of GetUserDefaultUILanguage.
extern "C" {
LANGID(WINAPI* tk930s_slot_GetUserDefaultUILanguage)(void) __asm__(
    "__imp__GetUserDefaultUILanguage@0") = UserInterfaceLanguage;
}
