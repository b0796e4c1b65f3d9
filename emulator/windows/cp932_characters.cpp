// Code page 932 bytes as UTF-8 by the table of the dialog texts' characters.
#include "emulator/windows/cp932_characters.h"

#include <algorithm>
#include <cstring>

namespace host_platform {

namespace {

// The table entry that the bytes at text[at] begin with, or null.
const Cp932Character* CharacterAt(const std::string& text, size_t at) {
  const Cp932Character* end = kDialogCharacters + kDialogCharacterCount;
  const Cp932Character* found = std::find_if(kDialogCharacters, end, [&](const Cp932Character& c) {
    return text.compare(at, std::strlen(c.cp932), c.cp932) == 0;
  });
  return found != end ? found : nullptr;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += text[at++];
    } else if (const Cp932Character* character = CharacterAt(text, at)) {
      out += character->utf8;
      at += std::strlen(character->cp932);
    } else {
      out += kReplacement;
      ++at;
    }
  }
  return out;
}

}  // namespace host_platform
