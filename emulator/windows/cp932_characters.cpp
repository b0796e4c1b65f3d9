// UTF-16 as UTF-8, and UTF-8 as code page 932 bytes by the table of the
// dialog texts' characters.
#include "emulator/windows/cp932_characters.h"

#include <algorithm>
#include <cstring>

namespace host_platform {

namespace {

// Writes code as one to four bytes: the lead byte marks the length, each later byte carries six
// bits. U+3042 becomes E3 81 82. The range is not checked here; Utf16ToUtf8 passes no surrogate
// and nothing above U+10FFFF.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length of the UTF-8 sequence that begins with lead; 0 for a byte
// that begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could begin only overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  return 0;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* at = text; *at != 0; ++at) {
    const char32_t unit = *at;
    // Reading at[1] stays within the text: at worst it is the closing zero, which is no low
    // surrogate.
    if (unit >= 0xD800 && unit < 0xDC00 && at[1] >= 0xDC00 && at[1] < 0xE000) {
      // Each half gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (at[1] - 0xDC00), &out);
      ++at;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::string Utf8ToCp932(const std::string& text) {
  const Cp932Character* end = kDialogCharacters + kDialogCharacterCount;
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
    if (length == 1) {
      out += text[at++];
      continue;
    }
    // A sequence cut off by the end of the text costs a '?' for its lead byte alone; the scan
    // resumes at the very next byte.
    if (length == 0 || at + length > text.size()) {
      out += '?';
      ++at;
      continue;
    }
    const Cp932Character* found = std::find_if(kDialogCharacters, end, [&](const Cp932Character& c) {
      return std::strlen(c.utf8) == length && text.compare(at, length, c.utf8) == 0;
    });
    out += found != end ? found->cp932 : "?";
    // The whole sequence is passed over even when the table lacks it, so an unlisted three-byte
    // character gives one '?', not three.
    at += length;
  }
  return out;
}

}  // namespace host_platform
