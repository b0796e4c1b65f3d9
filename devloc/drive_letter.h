// A drive letter as a user writes it: "E:", "E", "e:" or "E:\"; and as the
// program writes it: "E:".
#pragma once

#include <optional>
#include <string>

// The drive's index (0 for A: to 25 for Z:) that text names, or empty when
// it is not one of those forms.
inline std::optional<int> DriveIndexOf(const std::string& text) {
  const bool colon = text.size() >= 2 && text[1] == ':';
  const bool shape = text.size() == 1 || (colon && text.size() == 2) ||
                     (colon && text.size() == 3 && text[2] == '\\');
  if (!shape) return std::nullopt;
  const char letter = text[0];
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return std::nullopt;
}

// The drive as the program names it: "E:" for index 4.
inline std::string DriveName(int index) { return std::string(1, static_cast<char>('A' + index)) + ":"; }
