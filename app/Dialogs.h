// The updater's dialogs: its notices and questions under its caption, or,
// in an unattended run, their texts on standard error with the answers
// given for the user.
#pragma once

#include "platform/dialogs.h"

// Shows a notice under the updater's caption.
void ShowDialog(const DialogText& text, NoticeKind kind);

// Asks a yes/no question under the updater's caption; true only for Yes
// (see AskYesNo).
bool AskToProceed(const DialogText& text);

// Asks whether to try a failed update again, as AskToProceed.
bool AskToRetry(const DialogText& text);

// From now on no dialog is shown and nothing is read: each text goes to
// standard error as lines, followed by the answer for a question. The
// question to proceed is answered Yes; the question to retry Yes the first
// time (one more round of passes), No after that.
void AnswerDialogsUnattended();
