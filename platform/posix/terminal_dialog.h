// Message boxes of the Linux programs (the real one and the one over the
// emulated machine): shown on standard error in UTF-8, questions answered
// from standard input.
#pragma once

#include <cstdio>
#include <string>

#include "platform/windows_api.h"

namespace posix_platform {

// Code page 932 (Shift-JIS) bytes as UTF-8; a byte that does not convert
// becomes U+FFFD.
std::string Cp932ToUtf8(const std::string& text);

// Shows the dialog on out. A yes/no question reads lines from in until one
// says y, yes, n or no (in any letter case); the end of input answers No.
// Boxes with only OK answer IDOK without reading.
// The caption and text are code page 932 bytes, as MessageBoxA takes them.
int AnswerOnTerminal(const std::string& caption, const std::string& text, UINT type,
                     std::FILE* in, std::FILE* out);

}  // namespace posix_platform
