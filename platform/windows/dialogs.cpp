// The Windows side of the dialogs: message boxes with no owner window, given
// the texts as UTF-16, so that they read the same whatever the system's code
// page is; the language is the user's interface language.
#include "platform/dialogs.h"

#include "win32/windows_api.h"

static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 code units are the system's wide characters");

namespace {

LPCWSTR Wide(const DialogText& text) { return reinterpret_cast<LPCWSTR>(text.utf16); }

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
