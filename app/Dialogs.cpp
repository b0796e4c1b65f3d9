// The updater's dialogs, through the system's dialog service, or answered
// for the user in an unattended run.
#include "app/Dialogs.h"

#include <cstdio>
#include <cstring>

#include "app/DialogTexts.h"

namespace {

bool unattended = false;
int retriesAnswered = 0;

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

void ShowDialog(const DialogText& text, NoticeKind kind) {
  if (unattended) return WriteText(text);
  ShowNotice(kTextCaption, text, kind);
}

bool AskToProceed(const DialogText& text) {
  if (unattended) return AnswerFor(text, true);
  return AskYesNo(kTextCaption, text);
}

bool AskToRetry(const DialogText& text) {
  if (unattended) return AnswerFor(text, retriesAnswered++ == 0);
  return AskYesNo(kTextCaption, text);
}

void AnswerDialogsUnattended() { unattended = true; }
