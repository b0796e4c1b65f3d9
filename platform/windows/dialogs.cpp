// The Windows side of the dialogs: message boxes given the code page 932
// bytes, with no owner window.
#include "platform/dialogs.h"

#include "platform/windows_api.h"

void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind kind) {
  const UINT icon = kind == NoticeKind::Information ? MB_ICONINFORMATION : MB_ICONWARNING;
  (void)MessageBoxA(nullptr, text.cp932, caption.cp932, icon);
}

bool AskYesNo(const DialogText& caption, const DialogText& text) {
  // Any answer but No proceeds, except a box that could not be shown at all
  // (0, or -1 from the dialog manager): that is no consent.
  const int answer = MessageBoxA(nullptr, text.cp932, caption.cp932, MB_ICONQUESTION | MB_YESNO);
  return answer != IDNO && answer > 0;
}
