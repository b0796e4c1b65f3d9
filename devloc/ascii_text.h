// ASCII text helpers shared by the device-location code.
#pragma once

#include <string>

// Upper-cases a to z in place; every other byte stays as it is.
inline void UpperCaseAscii(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}
