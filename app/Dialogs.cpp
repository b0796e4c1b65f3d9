// The updater's dialogs, through the system's dialog service.
#include "app/Dialogs.h"

#include "app/DialogTexts.h"

void ShowDialog(const DialogText& text, NoticeKind kind) { ShowNotice(kTextCaption, text, kind); }

bool AskToProceed(const DialogText& text) { return AskYesNo(kTextCaption, text); }
