#include "app/Dialogs.h"

const char kDialogCaption[] = "Tavik TK930S Firmware Updater";

int ShowDialog(const char* text, UINT flags) {
  return MessageBoxA(nullptr, text, kDialogCaption, flags);
}
