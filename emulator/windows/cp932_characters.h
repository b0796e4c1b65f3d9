// How the emulated Windows reads and logs the texts its message boxes are
// given: UTF-16 as UTF-8 characters, and those characters as the code page
// 932 bytes that the program has always shown, for the characters of the
// dialog texts.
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

// text (UTF-16, ending in a zero) as UTF-8; a code unit of a surrogate
// that has no partner becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);

// text (UTF-8) as code page 932 bytes: ASCII as it is, the dialog texts'
// other characters by the table above; any other character becomes '?',
// as Windows' conversion to code page 932 gives it, and so does a byte
// that begins no UTF-8 character.
std::string Utf8ToCp932(const std::string& text);

}  // namespace host_platform
