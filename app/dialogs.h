// The updater's dialogs: its notices and questions under its caption, in the
// language the command line or the user's system chooses, or, in an
// unattended run, their texts on standard error with the answers given for
// the user.
#pragma once

#include <optional>

#include "platform/dialogs.h"

// One dialog text in each language (app/dialog_texts.h holds them all).
struct DialogMessage {
  DialogText japanese;
  DialogText english;

  const DialogText& In(DialogLanguage language) const {
    return language == DialogLanguage::English ? english : japanese;
  }
};

// Sets the language of every dialog from now on (--lang); without one
// (std::nullopt, the default) each dialog asks SystemDialogLanguage.
void ChooseDialogLanguage(std::optional<DialogLanguage> language);

// The language the next dialog is shown in.
DialogLanguage CurrentDialogLanguage();

// Shows a notice under the updater's caption.
void ShowDialog(const DialogMessage& text, NoticeKind kind);

// Asks a yes/no question under the updater's caption; true only for Yes
// (see AskYesNo).
bool AskToProceed(const DialogMessage& text);

// Asks whether to try a failed update again, as AskToProceed.
bool AskToRetry(const DialogMessage& text);

// From now on no dialog is shown and nothing is read: each text goes to
// standard error as lines, followed by the answer for a question. The
// question to proceed is answered Yes; the question to retry Yes the first
// time (one more round of passes), No after that.
void AnswerDialogsUnattended();
