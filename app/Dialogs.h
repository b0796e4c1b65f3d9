// The updater's dialogs: its notices and questions under its caption, in the
// language the command line or the user's system chooses.
#pragma once

#include <optional>

#include "platform/dialogs.h"

// One dialog text in each language (app/DialogTexts.h holds them all).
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
