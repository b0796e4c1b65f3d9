// A run's dialogs, through the system's dialog service in the chosen
// language, or answered for the user in an unattended run.
#include "app/dialogs.h"

#include <cstring>
#include <string>

#include "app/dialog_texts.h"

DialogLanguage Dialogs::Language() const {
  return language_ ? *language_ : SystemDialogLanguage();
}

void Dialogs::WriteText(const DialogText& text) const {
  // A line at a time, each ending in a newline.
  const char* line = text.characters;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
    std::size_t shown = length;
    if (shown > 0 && line[shown - 1] == '\r') --shown;
    std::fprintf(unattendedText_, "%.*s\n", static_cast<int>(shown), line);
    line += length;
    if (*line == '\n') ++line;
  }
}

bool Dialogs::AnswerFor(const DialogText& text, bool answer) const {
  WriteText(text);
  std::fprintf(unattendedText_, "(--yes: %s)\n", answer ? "Yes" : "No");
  return answer;
}

void Dialogs::Show(const DialogMessage& text, NoticeKind kind) {
  const DialogLanguage language = Language();
  if (unattended_) return WriteText(text.In(language));
  ShowNotice(kTextCaption.In(language), text.In(language), kind);
}

bool Dialogs::AskToProceed(const DialogMessage& text) {
  const DialogLanguage language = Language();
  if (unattended_) return AnswerFor(text.In(language), true);
  return AskYesNo(kTextCaption.In(language), text.In(language));
}

bool Dialogs::AskToRetry(const DialogMessage& text) {
  const DialogLanguage language = Language();
  if (unattended_) return AnswerFor(text.In(language), retriesAnswered_++ == 0);
  return AskYesNo(kTextCaption.In(language), text.In(language));
}
