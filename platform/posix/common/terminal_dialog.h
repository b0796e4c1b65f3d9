// Dialogs on the terminal, for the Linux programs (the real one and the one
// over the emulated machine): shown on an output stream in UTF-8, questions
// answered from an input stream.
#pragma once

#include <cstdio>
#include <string>

namespace posix_platform {

// Shows caption and text (UTF-8) on out, then "[OK]"; reads nothing.
void ShowOnTerminal(const std::string& caption, const std::string& text, std::FILE* out);

// Shows caption and text (UTF-8) on out and reads lines from in until one
// says y, yes, n or no (in any letter case). True for yes; the end of input,
// or 100 lines that are no answer, answer No.
bool AskOnTerminal(const std::string& caption, const std::string& text, std::FILE* in,
                   std::FILE* out);

}  // namespace posix_platform
