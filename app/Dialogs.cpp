#include "app/Dialogs.h"

const char kDialogCaption[] = "Tavik TK930S Firmware Updater";

int ShowDialog(const char* text, UINT flags) {
  return MessageBoxA(nullptr, text, kDialogCaption, flags);
}

bool AskToProceed(const char* text) {
  const int answer = ShowDialog(text, MB_ICONQUESTION | MB_YESNO);
  return answer != IDNO && answer > 0;
}
