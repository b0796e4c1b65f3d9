// The Windows side of the dialogs: message boxes with no owner window, given
// the texts as UTF-16, so that they read the same whatever the system's code
// page is; the language is the user's interface language.
#include "platform/dialogs.h"

#include <cstdio>
#include <string>

#include "win32/windows_api.h"

static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 code units are the system's wide characters");

namespace {

LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
LPCWSTR Wide(const DialogText& text) { return Wide(text.utf16); }

}  // namespace

DialogLanguage SystemDialogLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? DialogLanguage::Japanese
                                                                     : DialogLanguage::English;
}

void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind kind) {
  const UINT icon = kind == NoticeKind::Information ? MB_ICONINFORMATION : MB_ICONWARNING;
  (void)MessageBoxW(nullptr, Wide(text), Wide(caption), icon);
}

bool AskYesNo(const DialogText& caption, const DialogText& text) {
  // Any answer but No proceeds, except a box that could not be shown at all
  // (0, or -1 from the dialog manager): that is no consent.
  const int answer = MessageBoxW(nullptr, Wide(text), Wide(caption), MB_ICONQUESTION | MB_YESNO);
  return answer != IDNO && answer > 0;
}

namespace {

// The console that stream writes to, or none: a standard stream whose
// handle is a console window.
HANDLE ConsoleOf(std::FILE* stream) {
  const DWORD which = stream == stderr   ? STD_ERROR_HANDLE
                      : stream == stdout ? STD_OUTPUT_HANDLE
                                         : 0;
  if (which == 0) return nullptr;
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
    return nullptr;
  }
  return handle;
}

}  // namespace

void WriteTextLine(std::FILE* stream, const char* utf8, std::size_t utf8Length,
                   const char16_t* utf16, std::size_t utf16Length) {
  std::string bytes(utf8, utf8Length);
  if (HANDLE console = ConsoleOf(stream)) {
    (void)std::fflush(stream);
    const std::u16string line = std::u16string(utf16, utf16Length) + u"\r\n";
    DWORD written = 0;
    if (WriteConsoleW(console, Wide(line.c_str()), static_cast<DWORD>(line.size()), &written,
                      nullptr) != 0) {
      return;
    }
    // No wide characters on this console (Windows 98): its own code page's
    // bytes, else the UTF-8 ones.
    const UINT codePage = GetConsoleOutputCP();
    const int length = static_cast<int>(utf16Length);
    const int size = length == 0 ? 0
                                 : WideCharToMultiByte(codePage, 0, Wide(utf16), length, nullptr, 0,
                                                       nullptr, nullptr);
    if (size > 0) {
      std::string converted(static_cast<std::size_t>(size), '\0');
      if (WideCharToMultiByte(codePage, 0, Wide(utf16), length, &converted[0], size, nullptr,
                              nullptr) == size) {
        bytes = converted;
      }
    }
  }
  bytes += '\n';
  (void)std::fputs(bytes.c_str(), stream);
}
