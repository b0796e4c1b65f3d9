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
  // A line at a time, each ending in a newline; both forms of the text hold
  // the same lines.
  const char* line = text.characters;
  const char16_t* wide = text.utf16;
  while (*line != '\0') {
    std::size_t length = 0;
    while (line[length] != '\0' && line[length] != '\n') ++length;
    std::size_t wideLength = 0;
    while (wide[wideLength] != u'\0' && wide[wideLength] != u'\n') ++wideLength;
    const std::size_t shown = length > 0 && line[length - 1] == '\r' ? length - 1 : length;
    const std::size_t wideShown =
        wideLength > 0 && wide[wideLength - 1] == u'\r' ? wideLength - 1 : wideLength;
    if (prefix_.empty()) {
      WriteTextLine(unattendedText_, line, shown, wide, wideShown);
    } else {
      const std::string prefixed = prefix_ + std::string(line, shown);
      const std::u16string widePrefixed =
          std::u16string(prefix_.begin(), prefix_.end()) + std::u16string(wide, wideShown);
      WriteTextLine(unattendedText_, prefixed.data(), prefixed.size(), widePrefixed.data(),
                    widePrefixed.size());
    }
    line += length;
    wide += wideLength;
    if (*line == '\n') ++line;
    if (*wide == u'\n') ++wide;
  }
}

bool Dialogs::AnswerFor(const DialogText& text, bool answer) const {
  WriteText(text);
  std::fprintf(unattendedText_, "%s(--yes: %s)\n", prefix_.c_str(), answer ? "Yes" : "No");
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
