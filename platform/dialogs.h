// The dialogs the product shows: a notice the user acknowledges, and a
// yes/no question. One side per system implements them: the Windows side
// with message boxes, the POSIX side on the terminal.
#pragma once

// A dialog text in the two forms the sides need: its characters as UTF-8,
// and the same text as code page 932 bytes, which the Windows program hands
// to the system. Both end in a zero byte and hold no other.
struct DialogText {
  const char* characters;
  const char* cp932;
};

// What a notice tells the user, shown by its icon.
enum class NoticeKind { Warning, Information };

// Shows text under caption until the user acknowledges it. A dialog that
// cannot be shown is passed over.
void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind kind);

// Asks the yes/no question text under caption. True for Yes; false for No
// and when no answer could be had (the dialog could not be shown, or its
// input ended).
bool AskYesNo(const DialogText& caption, const DialogText& text);
