// The POSIX side of the dialogs: the characters on standard error, answers
// from standard input; no conversion at run time.
#include "platform/dialogs.h"

#include <cstdio>

#include "platform/posix/terminal_dialog.h"

void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind) {
  posix_platform::ShowOnTerminal(caption.characters, text.characters, stderr);
}

bool AskYesNo(const DialogText& caption, const DialogText& text) {
  return posix_platform::AskOnTerminal(caption.characters, text.characters, stdin, stderr);
}
