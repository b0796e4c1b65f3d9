// The updater's dialogs: its notices and questions under its caption.
#pragma once

#include "platform/dialogs.h"

// Shows a notice under the updater's caption.
void ShowDialog(const DialogText& text, NoticeKind kind);

// Asks a yes/no question under the updater's caption; true only for Yes
// (see AskYesNo).
bool AskToProceed(const DialogText& text);
