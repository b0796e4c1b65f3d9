// Dialogs of the Linux program: shown on standard error in UTF-8, questions
// answered from standard input.
#pragma once

#include <cstdio>
#include <string>

#include "emulator/machine.h"

namespace emu {

// Code page 932 (Shift-JIS) bytes as UTF-8; a byte that does not convert
// becomes U+FFFD.
std::string Cp932ToUtf8(const std::string& text);

// Shows the dialog on out. A yes/no question reads lines from in until one
// says y, yes, n or no (in any letter case); the end of input answers No.
// Boxes with only OK answer IDOK without reading.
int AnswerOnTerminal(const DialogRecord& dialog, std::FILE* in, std::FILE* out);

}  // namespace emu
