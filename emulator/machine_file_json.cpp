// Reading the JSON of a machine file: the parser bounded in depth and in
// integer size, the second pass that finds duplicate keys, and the checked
// readers of single values.
#include "emulator/machine_file_json.h"

#include <algorithm>
#include <map>

#include "emulator/machine_file.h"

namespace emu {
namespace machine_file {

namespace {

// An integer written in the file that fits neither int64 nor uint64 is kept
// as an empty binary value with one of these subtypes (no JSON text yields a
// binary value), so that it is reported as an integer out of range and not
// as the number with a fraction that the parser would make of it.
constexpr uint8_t kPositiveIntegerMarker = 1;
constexpr uint8_t kNegativeIntegerMarker = 2;

const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a number with a fraction";
    case json::value_t::binary:  // an integer that fits no integer type (BoundedDomParser)
      return "an integer";
    case json::value_t::null:
      return "null";
    default:
      return "a value of another kind";
  }
}

// Line and column (both from 1) of a byte offset.
void LineColumn(const std::string& text, size_t offset, size_t* line, size_t* column) {
  *line = 1;
  *column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  }
}

// The structure of JSON text as the parser reads it, over the part of the
// text that the parser has accepted: visit(mark, start) gets each bracket
// ('{', '[', '}', ']') and comma outside strings and comments, and each
// string ('"', with end one past its closing quote); it returns false to end
// the walk.
template <typename Visit>
void WalkStructure(const std::string& text, Visit&& visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;  // where the parser's input ends too
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // As the parser has it, a line comment ends at a line feed, a
      // carriage return or a zero byte, and the parser goes on after it
      // (only outside a comment does a zero byte end the input).
      const size_t end = text.find_first_of(std::string("\n\r\0", 3), i);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == '"') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (!visit('"', start, std::min(i + 1, text.size()))) return;
    } else if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',') {
      if (!visit(c, i, i + 1)) return;
    }
  }
}

// Where the first array or object deeper than limit levels opens.
size_t FindTooDeep(const std::string& text, size_t limit) {
  size_t depth = 0;
  size_t found = 0;
  WalkStructure(text, [&](char mark, size_t start, size_t) {
    if (mark == '{' || mark == '[') {
      if (++depth > limit) {
        found = start;
        return false;
      }
    } else if ((mark == '}' || mark == ']') && depth > 0) {
      --depth;
    }
    return true;
  });
  return found;
}

// The JSON parser keeps the last of two equal keys in an object. A second
// pass over the text, which the parser has accepted, finds the first
// duplicate: where it is, and where its first use was.
struct DuplicateKey {
  std::string place;  // JSON pointer
  size_t offset = 0;       // of the duplicate
  size_t firstOffset = 0;  // of the first use
};

bool FindDuplicateKey(const std::string& text, DuplicateKey* found) {
  // One frame per open array or object. A frame keeps the key or index that
  // its current member sits at, not a whole JSON pointer, so that memory
  // stays linear in the text; the pointer is built only for the message.
  struct Frame {
    bool object = false;
    size_t index = 0;          // array: the element being read
    bool expectKey = false;    // object: the next string is a key
    std::string key;           // object: the last key read
    std::map<std::string, size_t> keys;  // object: key -> offset
  };
  std::vector<Frame> stack;
  bool duplicate = false;
  WalkStructure(text, [&](char mark, size_t start, size_t end) {
    if (mark == '"') {
      if (stack.empty() || !stack.back().object || !stack.back().expectKey) return true;
      Frame& frame = stack.back();
      const std::string raw = text.substr(start, end - start);
      try {
        frame.key = json::parse(raw).get<std::string>();  // escapes decoded
      } catch (const json::exception&) {
        frame.key = raw;
      }
      frame.expectKey = false;
      auto first = frame.keys.find(frame.key);
      if (first != frame.keys.end()) {
        for (const Frame& outer : stack) {
          found->place = outer.object ? Child(found->place, outer.key) : Child(found->place, outer.index);
        }
        found->offset = start;
        found->firstOffset = first->second;
        duplicate = true;
        return false;
      }
      frame.keys.emplace(frame.key, start);
    } else if (mark == '{' || mark == '[') {
      Frame frame;
      frame.object = mark == '{';
      frame.expectKey = frame.object;
      stack.push_back(std::move(frame));
    } else if (mark == '}' || mark == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (mark == ',' && !stack.empty()) {
      if (stack.back().object) {
        stack.back().expectKey = true;
      } else {
        ++stack.back().index;
      }
    }
    return true;
  });
  return duplicate;
}

// The parser's own tree builder with two changes. Arrays and objects nested
// deeper than kMaxMachineFileNesting end the parse: the parser sets no bound
// of its own, and a file of nothing but brackets would cost many times its
// size. An integer too large for any integer type becomes a marker (above)
// instead of a floating-point number.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit BoundedDomParser(json& root) : Base(root, /*allow_exceptions=*/true) {}

  bool start_object(std::size_t length) { return Enter() && Base::start_object(length); }
  bool start_array(std::size_t length) { return Enter() && Base::start_array(length); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool number_float(number_float_t value, const string_t& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      json::binary_t marker(std::vector<uint8_t>{},
                            !text.empty() && text[0] == '-' ? kNegativeIntegerMarker : kPositiveIntegerMarker);
      return Base::binary(marker);
    }
    return Base::number_float(value, text);
  }

 private:
  bool Enter() {
    if (depth_ >= kMaxMachineFileNesting) return false;
    ++depth_;
    return true;
  }

  size_t depth_ = 0;
};

std::string Position(const std::string& text, size_t offset) {
  size_t line = 0;
  size_t column = 0;
  LineColumn(text, offset, &line, &column);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

[[noreturn]] void Fail(const std::string& place, const std::string& what) {
  throw FormatFault{place.empty() ? std::string("/") : place, what};
}

std::string Child(const std::string& pointer, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return pointer + "/" + escaped;
}

std::string Child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

[[noreturn]] void WrongType(const json& value, const std::string& place, const char* wanted) {
  Fail(place, std::string("expected ") + wanted + ", found " + TypeName(value));
}

// An object whose keys must all be among the allowed ones.
void CheckObject(const json& value, const std::string& place,
                 std::initializer_list<const char*> allowed) {
  if (!value.is_object()) WrongType(value, place, "an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) {
      std::string list;
      for (const char* key : allowed) list += std::string(list.empty() ? "" : ", ") + key;
      Fail(Child(place, it.key()), "unknown key \"" + it.key() + "\" (known here: " + list + ")");
    }
  }
}

const json* Member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& Required(const json& object, const std::string& place, const char* key) {
  const json* member = Member(object, key);
  if (member == nullptr) Fail(place, std::string("missing key \"") + key + "\"");
  return *member;
}

std::string String(const json& value, const std::string& place) {
  if (!value.is_string()) WrongType(value, place, "a string");
  return value.get<std::string>();
}

bool Bool(const json& value, const std::string& place) {
  if (!value.is_boolean()) WrongType(value, place, "true or false");
  return value.get<bool>();
}

// A non-negative integer: a JSON number, or a string in decimal or 0x hex.
uint64_t Unsigned(const json& value, const std::string& place, uint64_t max) {
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    const int64_t signedValue = value.get<int64_t>();
    if (signedValue < 0) Fail(place, "expected a non-negative integer");
    number = static_cast<uint64_t>(signedValue);
  } else if (value.is_binary()) {
    if (value.get_binary().subtype() == kNegativeIntegerMarker) Fail(place, "expected a non-negative integer");
    Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) Fail(place, "expected an integer, found \"" + text + "\"");
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) Fail(place, "expected an integer (decimal or 0x hex), found \"" + text + "\"");
      const uint64_t base = hex ? 16 : 10;
      if (number > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
        Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
      }
      number = number * base + static_cast<uint64_t>(digit);
    }
  } else {
    WrongType(value, place, "an integer");
  }
  if (number > max) Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
  return number;
}

uint8_t Byte(const json& value, const std::string& place) {
  return static_cast<uint8_t>(Unsigned(value, place, 0xFF));
}

std::vector<uint8_t> Hex(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) Fail(place, "expected hexadecimal bytes, found '" + std::string(1, c) + "'");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) Fail(place, "odd number of hexadecimal digits");
  return bytes;
}

std::vector<std::string> Strings(const json& value, const std::string& place) {
  if (!value.is_array()) WrongType(value, place, "an array of strings");
  std::vector<std::string> out;
  for (size_t i = 0; i < value.size(); ++i) out.push_back(String(value[i], Child(place, i)));
  return out;
}

const json& Array(const json& value, const std::string& place) {
  if (!value.is_array()) WrongType(value, place, "an array");
  return value;
}

char Letter(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  if (text.size() != 1 || text[0] < 'A' || text[0] > 'Z') {
    Fail(place, "expected a drive letter from \"A\" to \"Z\", found \"" + text + "\"");
  }
  return text[0];
}

// "3.20.12.5": the four version bytes as the updater prints them.
std::array<uint8_t, 4> Version(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  std::array<uint8_t, 4> version{};
  size_t field = 0;
  unsigned current = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c == '.') {
      if (digits == 0 || field >= 4) field = 5;
      if (field >= 4) break;
      version[field++] = static_cast<uint8_t>(current);
      current = 0;
      digits = 0;
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || ++digits > 2) {
      field = 5;
      break;
    }
    current = current * 16 + static_cast<unsigned>(digit);
  }
  if (field != 4) {
    Fail(place, "expected a version of four hexadecimal bytes such as \"3.20.12.5\", found \"" +
                    text + "\"");
  }
  return version;
}

bool ParseJson(const std::string& text, const std::string& prefix, json* root, std::string* error) {
  try {
    BoundedDomParser parser(*root);
    if (!json::sax_parse(text, &parser, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/true)) {
      // Only the depth bound ends a parse without an exception.
      if (error) {
        *error = prefix + ", " + Position(text, FindTooDeep(text, kMaxMachineFileNesting)) +
                 ": arrays and objects nested deeper than " + std::to_string(kMaxMachineFileNesting) +
                 " levels";
      }
      return false;
    }
  } catch (const json::parse_error& e) {
    size_t line = 0;
    size_t column = 0;
    // The parser reports the byte after the one it stopped at.
    LineColumn(text, e.byte > 0 ? e.byte - 1 : 0, &line, &column);
    std::string detail = e.what();
    const size_t colon = detail.find(": ", detail.find("column"));
    if (colon != std::string::npos) detail = detail.substr(colon + 2);
    if (error) {
      *error = prefix + ", line " + std::to_string(line) + ", column " + std::to_string(column) +
               ": syntax error: " + detail;
    }
    return false;
  } catch (const json::exception& e) {
    // A number too large for any JSON number type (out_of_range 406) is
    // reported without a place; written as an integer, it is out of range
    // as any integer past 64 bits is.
    std::string detail = e.what();
    const size_t bracket = detail.find("] ");
    if (bracket != std::string::npos) detail = detail.substr(bracket + 2);
    const std::string overflow = "number overflow parsing '";
    if (e.id == 406 && detail.rfind(overflow, 0) == 0 && detail.size() > overflow.size() + 1) {
      const std::string number = detail.substr(overflow.size(), detail.size() - overflow.size() - 1);
      const size_t digits = number[0] == '-' ? 1 : 0;
      if (number.size() > digits && number.find_first_not_of("0123456789", digits) == std::string::npos) {
        if (error) *error = prefix + ": integer out of range: " + number;
        return false;
      }
    }
    if (error) *error = prefix + ": syntax error: " + detail;
    return false;
  }

  DuplicateKey duplicate;
  if (root->is_object() && FindDuplicateKey(text, &duplicate)) {
    if (error) {
      *error = prefix + ", " + Position(text, duplicate.offset) + ": duplicate key at " +
               duplicate.place + " (first at " + Position(text, duplicate.firstOffset) + ")";
    }
    return false;
  }
  return true;
}

}  // namespace machine_file
}  // namespace emu
