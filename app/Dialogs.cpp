// The updater's dialogs, through the system's dialog service, in the chosen
// language.
#include "app/Dialogs.h"

#include "app/DialogTexts.h"

namespace {

// The language --lang chose for this process; none: the system's.
std::optional<DialogLanguage> g_chosenLanguage;

}  // namespace

void ChooseDialogLanguage(std::optional<DialogLanguage> language) { g_chosenLanguage = language; }

DialogLanguage CurrentDialogLanguage() {
  return g_chosenLanguage ? *g_chosenLanguage : SystemDialogLanguage();
}

void ShowDialog(const DialogMessage& text, NoticeKind kind) {
  const DialogLanguage language = CurrentDialogLanguage();
  ShowNotice(kTextCaption.In(language), text.In(language), kind);
}

bool AskToProceed(const DialogMessage& text) {
  const DialogLanguage language = CurrentDialogLanguage();
  return AskYesNo(kTextCaption.In(language), text.In(language));
}
