// The updater's dialogs, through the system's dialog service in the chosen
// language, or answered for the user in an unattended run.
#include "app/dialogs.h"

#include <cstdio>
#include <cstring>

#include "app/dialog_texts.h"

namespace {

// The language --lang chose for this process; none: the system's.
std::optional<DialogLanguage> g_chosenLanguage;
bool g_unattended = false;
int g_retriesAnswered = 0;

// The text on standard error, a line at a time, each ending in a newline.
void WriteText(const DialogText& text) {
  const char* line = text.characters;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
    std::size_t shown = length;
    if (shown > 0 && line[shown - 1] == '\r') --shown;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(shown), line);
    line += length;
    if (*line == '\n') ++line;
  }
}

bool AnswerFor(const DialogText& text, bool answer) {
  WriteText(text);
  std::fprintf(stderr, "(--yes: %s)\n", answer ? "Yes" : "No");
  return answer;
}

}  // namespace

void ChooseDialogLanguage(std::optional<DialogLanguage> language) { g_chosenLanguage = language; }

DialogLanguage CurrentDialogLanguage() {
  return g_chosenLanguage ? *g_chosenLanguage : SystemDialogLanguage();
}

void ShowDialog(const DialogMessage& text, NoticeKind kind) {
  const DialogLanguage language = CurrentDialogLanguage();
  if (g_unattended) return WriteText(text.In(language));
  ShowNotice(kTextCaption.In(language), text.In(language), kind);
}

bool AskToProceed(const DialogMessage& text) {
  const DialogLanguage language = CurrentDialogLanguage();
  if (g_unattended) return AnswerFor(text.In(language), true);
  return AskYesNo(kTextCaption.In(language), text.In(language));
}

bool AskToRetry(const DialogMessage& text) {
  const DialogLanguage language = CurrentDialogLanguage();
  if (g_unattended) return AnswerFor(text.In(language), g_retriesAnswered++ == 0);
  return AskYesNo(kTextCaption.In(language), text.In(language));
}

void AnswerDialogsUnattended() { g_unattended = true; }
