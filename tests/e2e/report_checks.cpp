// The end-to-end tests' checks of the JSON report and the machines they
// run on.
#include "tests/e2e/report_checks.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace tk930s_test {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

namespace {

// A validator for the subset of JSON Schema the report's schema uses: type
// (one or a list), const, enum, required, properties, items, pattern,
// minimum, maximum, minLength, maxLength, and $ref to another schema file of
// docs/ (a whole file).

// A schema file of docs/, read once.
const json& SchemaFile(const std::string& name) {
  // The map outlives each call, and its nodes do not move when more files are added. A reference
  // returned earlier therefore stays valid while a $ref loads another schema in the middle of a
  // check.
  static std::map<std::string, json> files;
  auto found = files.find(name);
  if (found == files.end()) {
    std::ifstream file(std::string(TK930S_SOURCE_DIR) + "/docs/" + name);
    // With exceptions off, a file that is missing or malformed parses to a discarded value. That
    // value is cached too, so the failure below is recorded once per process and not at each
    // lookup.
    found = files.emplace(name, json::parse(file, nullptr, false)).first;
    EXPECT_FALSE(found->second.is_discarded()) << "docs/" << name << " is not JSON";
  }
  return found->second;
}

// An integer also passes as "number", but a value written as 1.0 is held as floating point and
// does not pass as "integer".
bool HasType(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "array") return value.is_array();
  if (type == "number") return value.is_number();
  ADD_FAILURE() << "the schema uses a type the checker does not know: " << type;
  return false;
}

// Walks schema and value together, adding complaints to errors instead of stopping at the first.
// The where argument grows with each step down, so a nested complaint reads like "$.product.usb:
// no vendorId".
void Check(const json& schema, const json& value, const std::string& where,
           std::vector<std::string>& errors) {
  static const std::set<std::string> known = {
      "$schema", "$id", "title", "description", "type", "const", "enum", "required",
      "properties", "pattern", "minimum", "maximum", "minLength", "maxLength",
      "additionalProperties", "items", "$ref"};
  // A keyword outside the set becomes a complaint, so a schema that starts using a new one fails
  // the tests instead of passing unnoticed.
  for (const auto& [key, unused] : schema.items()) {
    if (!known.count(key)) errors.push_back(where + ": the checker does not know " + key);
  }
  // The referenced file replaces this schema entirely: keywords beside $ref are not applied.
  if (schema.contains("$ref")) {
    Check(SchemaFile(schema["$ref"].get<std::string>()), value, where, errors);
    return;
  }
  if (schema.contains("type")) {
    const json& type = schema["type"];
    bool ok = false;
    if (type.is_string()) ok = HasType(value, type);
    if (type.is_array()) {
      // One matching type is enough: null passes ["string", "null"], and the string checks further
      // down then skip it.
      for (size_t i = 0; i < type.size(); ++i) ok = ok || HasType(value, type[i]);
    }
    if (!ok) {
      errors.push_back(where + ": " + value.dump() + " is not of type " + type.dump());
      // Stops here so that a value of the wrong type gives one complaint, without others that
      // merely follow from it.
      return;
    }
  }
  if (schema.contains("const") && value != schema["const"]) {
    errors.push_back(where + ": " + value.dump() + " is not " + schema["const"].dump());
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const json& one : schema["enum"]) found = found || one == value;
    if (!found) errors.push_back(where + ": " + value.dump() + " is none of " + schema["enum"].dump());
  }
  if (value.is_string()) {
    const std::string text = value;
    // The search is unanchored, so a pattern that must cover the whole string needs its own ^ and
    // $.
    if (schema.contains("pattern") &&
        !std::regex_search(text, std::regex(schema["pattern"].get<std::string>()))) {
      errors.push_back(where + ": " + value.dump() + " does not match " + schema["pattern"].dump());
    }
    // A string's length in JSON Schema counts characters: UTF-8 lead bytes.
    const size_t characters = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // U+FFFD, the three bytes EF BF BD, counts as one character here.
    if (schema.contains("minLength") && characters < schema["minLength"].get<size_t>()) {
      errors.push_back(where + ": too short");
    }
    if (schema.contains("maxLength") && characters > schema["maxLength"].get<size_t>()) {
      errors.push_back(where + ": too long");
    }
  }
  if (value.is_number()) {
    // Both bounds are inclusive: a value equal to the limit passes.
    if (schema.contains("minimum") && value < schema["minimum"]) errors.push_back(where + ": below minimum");
    if (schema.contains("maximum") && value > schema["maximum"]) errors.push_back(where + ": above maximum");
  }
  if (value.is_object()) {
    if (schema.contains("required")) {
      const json& required = schema["required"];
      for (size_t i = 0; i < required.size(); ++i) {
        const std::string name = required[i];
        // Only presence counts: a member that is there with the value null satisfies "required",
        // and its own type rule decides whether null is allowed.
        if (!value.contains(name)) errors.push_back(where + ": no " + name);
      }
    }
    if (schema.contains("properties")) {
      for (const auto& [name, property] : schema["properties"].items()) {
        // An absent optional member is no error.
        if (value.contains(name)) Check(property, value[name], where + "." + name, errors);
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); ++i) {
      Check(schema["items"], value[i], where + "[" + std::to_string(i) + "]", errors);
    }
  }
}

}  // namespace

const json& ReportSchema() { return SchemaFile("run-report.schema.json"); }

std::vector<std::string> SchemaErrors(const json& report, const std::string& schema) {
  std::vector<std::string> errors;
  Check(SchemaFile(schema), report, "$", errors);
  return errors;
}

json OnlyObject(const std::string& out) {
  EXPECT_FALSE(out.empty());
  // Empty output would pass this comparison, since npos equals size() - 1 when the size is 0; the
  // check above catches that case.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, ending in a newline: " << out;
  // Text that does not parse comes back as a discarded value, which callers must test for before
  // reading members.
  return json::parse(out, nullptr, false);
}

Bytes FileImage() {
  Bytes image(28000);
  // The bytes step by 7 modulo 256: index 36 gives 255 and index 37 gives 6.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint8_t stamp[4] = {0x03, 0x20, 0x14, 0x00};
  // Offset 0x1003 is byte 3 of the second 4096-byte chunk; the stamp replaces the pattern there.
  std::copy(stamp, stamp + 4, image.begin() + 0x1003);
  return image;
}

std::string WriteMachine(TempDir& dir, const Bytes& flash, const Bytes& cis,
                         const std::string& productExtra, bool product) {
  dir.Write("flash.bin", flash);
  dir.Write("cis.bin", cis);
  std::string products;
  if (product) {
    // The object is left open so that productExtra can add members before the closing brace.
    products = R"({"letter": "E",
        "inquiry": {"vendor": "Tavik", "product": "TK930S DVD-RW", "revision": "1.02",
                    "vendorSpecific": "TAVIK-0001"},
        "state": {"flash": "flash.bin", "cis": "cis.bin"})";
    // productExtra must be bare members, such as "faultPlan": [...], with no leading comma or
    // outer braces.
    if (!productExtra.empty()) products += ", " + productExtra;
    products += "}";
  }
  return dir.Write("machine.json", R"({"drives": [{"letter": "C", "type": "fixed"},
      {"letter": "D", "type": "cdrom"}], "products": [)" + products + "]}");
}

}  // namespace tk930s_test
