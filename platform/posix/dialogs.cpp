// The POSIX side of the dialogs: the characters on standard error, answers
// from standard input; no conversion at run time. The language follows the
// locale variables.
#include "platform/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/common/terminal_dialog.h"

DialogLanguage SystemDialogLanguage() {
  // The order in which the C library's locale takes the messages' category;
  // an empty variable counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The language part of language[_territory][.codeset][@modifier].
    const std::size_t language = std::strcspn(value, "_.@");
    return language == 2 && std::strncmp(value, "ja", 2) == 0 ? DialogLanguage::Japanese
                                                                : DialogLanguage::English;
  }
  return DialogLanguage::English;
}

void ShowNotice(const DialogText& caption, const DialogText& text, NoticeKind) {
  posix_platform::ShowOnTerminal(caption.characters, text.characters, stderr);
}

bool AskYesNo(const DialogText& caption, const DialogText& text) {
  return posix_platform::AskOnTerminal(caption.characters, text.characters, stdin, stderr);
}

void WriteTextLine(std::FILE* stream, const char* utf8, std::size_t utf8Length, const char16_t*,
                   std::size_t) {
  std::string line(utf8, utf8Length);
  line += '\n';
  (void)std::fputs(line.c_str(), stream);
}
