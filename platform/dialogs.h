// The dialogs the product shows: a notice the user acknowledges, and a
// yes/no question, and the language the user's system asks them in. One
// side per system implements them: the Windows side with message boxes, the
// POSIX side on the terminal.
#pragma once

#include <cstddef>
#include <cstdio>

// A dialog text in the two forms the sides need: its characters as UTF-8,
// which the terminal shows, and as UTF-16, which the Windows program hands
// to the system. Both end in a zero and hold no other.
struct DialogText {
  const char* characters;
  const char16_t* utf16;
};

// The languages the dialogs are written in.
enum class DialogLanguage { Japanese, English };

// The language the user's system asks for: Japanese when the user's
// language is Japanese, English otherwise. The Windows side asks the
// system's user interface language; the POSIX side reads the locale
// variables LC_ALL, LC_MESSAGES and LANG (the first that is set and not
// empty), Japanese when its language part (up to '_', '.' or '@') is
// exactly "ja".
DialogLanguage SystemDialogLanguage();

// What a notice tells the user, shown by its icon.
enum class NoticeKind { Warning, Information };

// Shows text under caption until the user acknowledges it. A dialog that
// cannot be shown is passed over.
void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind kind);

// Asks the yes/no question text under caption. True for Yes; false for No
// and when no answer could be had (the dialog could not be shown, or its
// input ended).
bool AskYesNo(const DialogText& caption, const DialogText& text);

// Writes one line of a dialog's text, given in both forms, and a line end
// to stream, for whoever reads an unattended run's texts. The POSIX side
// writes the UTF-8 bytes. The Windows side does too for a file or a pipe;
// to a console it gives the characters (WriteConsoleW), so that they read
// right whatever the console's code page, or where the console takes no
// wide characters (Windows 98) their bytes in its code page.
void WriteTextLine(std::FILE* stream, const char* utf8, std::size_t utf8Length,
                   const char16_t* utf16, std::size_t utf16Length);
