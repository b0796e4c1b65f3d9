// The JSON of a machine file: parsed within its bounds (nesting depth,
// duplicate keys, integers past 64 bits) and read value by value, each
// reader checking its value and naming the place of the first fault.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emu {
namespace machine_file {

using nlohmann::json;

// The first fault found; carries the JSON pointer of its place.
struct FormatFault {
  std::string place;
  std::string what;
};

// Parses text into *root with the bounds above; on a fault returns false
// with error (when given) set to prefix, the line and column or nothing,
// and what is wrong.
bool ParseJson(const std::string& text, const std::string& prefix, json* root, std::string* error);

// The readers below throw FormatFault for the first value they refuse.
[[noreturn]] void Fail(const std::string& place, const std::string& what);
[[noreturn]] void WrongType(const json& value, const std::string& place, const char* wanted);

// The JSON pointer of a member or element below pointer.
std::string Child(const std::string& pointer, const std::string& key);
std::string Child(const std::string& pointer, size_t index);

// An object whose keys must all be among the allowed ones.
void CheckObject(const json& value, const std::string& place,
                 std::initializer_list<const char*> allowed);
const json* Member(const json& object, const char* key);  // nullptr when absent
const json& Required(const json& object, const std::string& place, const char* key);

std::string String(const json& value, const std::string& place);
bool Bool(const json& value, const std::string& place);
// A non-negative integer: a JSON number, or a string in decimal or 0x hex.
uint64_t Unsigned(const json& value, const std::string& place, uint64_t max);
uint8_t Byte(const json& value, const std::string& place);
// A string of hexadecimal digits, two per byte; spaces are ignored.
std::vector<uint8_t> Hex(const json& value, const std::string& place);
std::vector<std::string> Strings(const json& value, const std::string& place);
const json& Array(const json& value, const std::string& place);
// A drive letter, "A" to "Z".
char Letter(const json& value, const std::string& place);
// "3.20.12.5": the four version bytes as the updater prints them.
std::array<uint8_t, 4> Version(const json& value, const std::string& place);

// Counts of commands and calls: a 32-bit number, so that a count and the
// occurrence it starts from can never wrap when added.
constexpr uint64_t kMaxCount = 0xFFFFFFFF;

// One of the names that name(0) to name(last) give.
template <typename Enum>
Enum Named(const json& value, const std::string& place, Enum last, const char* (*name)(Enum)) {
  const std::string text = String(value, place);
  std::string list;
  for (int i = 0; i <= static_cast<int>(last); ++i) {
    const Enum candidate = static_cast<Enum>(i);
    if (text == name(candidate)) return candidate;
    list += std::string(list.empty() ? "" : ", ") + name(candidate);
  }
  Fail(place, "unknown name \"" + text + "\" (known: " + list + ")");
}

}  // namespace machine_file
}  // namespace emu
