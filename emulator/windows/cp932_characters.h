// Code page 932 bytes as UTF-8, for the characters of the dialog texts: how
// the emulated Windows shows and logs the text its message boxes are given.
#pragma once

#include <cstddef>
#include <string>

namespace host_platform {

// One character of the dialog texts outside ASCII, in both forms.
struct Cp932Character {
  const char* cp932;  // one byte, or a lead byte and a trail byte
  const char* utf8;
};

// Every such character, in the order of their code page 932 bytes;
// generated from the dialog texts at build time.
extern const Cp932Character kDialogCharacters[];
extern const size_t kDialogCharacterCount;

// text (code page 932 bytes) as UTF-8: ASCII as it is, the dialog texts'
// other characters by the table above; any other byte becomes U+FFFD.
std::string Cp932ToUtf8(const std::string& text);

}  // namespace host_platform
