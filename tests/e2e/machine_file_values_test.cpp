// How the machine-file reader judges nesting and numbers: the deepest
// nesting it takes and the first it refuses, with the place; brackets in
// strings and comments that do not count; integers beyond 64 bits that are
// out of range, not numbers with a fraction.
#include <gtest/gtest.h>

#include <string>

#include "emulator/machine_file.h"

namespace tk930s_test {
namespace {

// Feeds short JSON texts to emu::ParseMachineText and compares the whole error message, so
// wording, order and position are all pinned. A row pairs a text with the tail of its expected
// message, and a single parameterized test runs once per row. Small helpers build the long texts
// and the message parts that rows share. No row is a valid machine: even a text whose nesting is
// accepted must fail later, on an unknown key, which shows that the reader got past the nesting
// check.
struct Judged {
  const char* name;
  std::string text;
  std::string error;  // after "machine file 'm.json'"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Judged.
// It keeps failure output to the row's name instead of a dump of the struct.
void PrintTo(const Judged& row, std::ostream* out) { *out << row.name; }

// The unit is repeated whole and a count of 0 gives an empty string. Repeat("[{", 100) is 200
// characters of alternating brackets, and a unit ending in a comma leaves a trailing comma, which
// the caller must follow with another element.
std::string Repeat(const std::string& unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Expected where the nesting is fine and only the key "a" is wrong. The list of known keys is
// compared literally, so adding, renaming or reordering a top-level key in the reader means
// changing it here too.
const std::string kUnknownA =
    ", at /a: unknown key \"a\" (known here: os, windowsVersion, systemDirectory, applicationDirectory, "
    "currentDirectory, uiLanguage, drives, products, opticalDrives, mountedDevices, deviceTree, aspi, apiFaults)";
// Starts with a colon because rows put it straight after a line and column; this error names no
// key path.
const std::string kTooDeep = ": arrays and objects nested deeper than 64 levels";

// An integer where the fault plan wants a count (at most 4294967295).
std::string CountOf(const std::string& value) {
  // The value is pasted in unquoted, so the caller picks the JSON type: 1.5 arrives as a number,
  // while a text carrying its own quotes arrives as a string.
  return R"({"products": [{"letter": "E", "faultPlan": [{"count": )" + value + "}]}]}";
}
// Both zeros are array indexes, matching the single product and single fault entry that CountOf
// writes.
const std::string kCountPlace = ", at /products/0/faultPlan/0/count: ";

// Columns count from 1. In SixtyFiveAreNot the prefix takes 6 columns, so the 64th bracket, which
// opens level 65, is at column 70. In DuplicateAtTheBound 62 arrays fill columns 7 to 68, the
// inner object opens level 64 at 69, and its keys start at 70 and 78. The strings used here must
// be defined above the table, since they are initialized in order of definition.
const Judged kJudged[] = {
    // The top-level object is level 1: 63 arrays inside it make 64.
    {"SixtyFourLevelsAreRead", R"({"a": )" + Repeat("[", 63) + Repeat("]", 63) + "}", kUnknownA},
    {"SixtyFiveAreNot", R"({"a": )" + Repeat("[", 64) + Repeat("]", 64) + "}", ", line 1, column 70" + kTooDeep},
    {"SixtyFiveLevelsOfObjects", Repeat(R"({"a": )", 65) + "1" + Repeat("}", 65),
     ", line 1, column 385" + kTooDeep},
    {"TheFirstTooDeepIsNamed",
     "{\"a\": [\n" + Repeat("[", 62) + Repeat("]", 62) + ",\n  " + Repeat("[", 63) + Repeat("]", 63) + "]}",
     ", line 3, column 65" + kTooDeep},
    // Closed arrays give their levels back.
    {"ManyShallowArraysInARow", R"({"a": [)" + Repeat(Repeat("[", 62) + Repeat("]", 62) + ",", 100) + "0]}", kUnknownA},
    {"BracketsInAStringDoNotCount", R"({"a": ")" + Repeat("[{", 100) + R"("})", kUnknownA},
    {"BracketsInCommentsDoNotCount",
     "{/* " + Repeat("[", 100) + " */ // " + Repeat("{", 100) + "\n\"a\": 1}", kUnknownA},
    // A syntax error before the nesting goes too deep is the one reported.
    {"SyntaxErrorFirst", R"({"a": [} )" + Repeat("[", 100),
     ", line 1, column 8: syntax error: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},

    // A duplicate's place is built from the levels above it.
    {"DuplicateUnderEscapedKeys", R"({"a": {"x/y~": {"k": 1, "k": 2}}})",
     ", line 1, column 25: duplicate key at /a/x~1y~0/k (first at line 1, column 17)"},
    {"DuplicateInAnArrayElement", R"({"a": [0, {"k": 1, "k": 2}]})",
     ", line 1, column 20: duplicate key at /a/1/k (first at line 1, column 12)"},
    {"DuplicateAtTheBound", R"({"a": )" + Repeat("[", 62) + R"({"k": 1, "k": 2})" + Repeat("]", 62) + "}",
     ", line 1, column 78: duplicate key at /a" + Repeat("/0", 62) + "/k (first at line 1, column 70)"},

    {"LargestUnsigned", CountOf("18446744073709551615"), kCountPlace + "integer out of range (at most 4294967295)"},
    {"TwoToTheSixtyFour", CountOf("18446744073709551616"), kCountPlace + "integer out of range (at most 4294967295)"},
    {"ThirtyDigits", CountOf("123456789012345678901234567890"),
     kCountPlace + "integer out of range (at most 4294967295)"},
    {"TwoToTheSixtyFourAsAString", CountOf(R"("18446744073709551616")"),
     kCountPlace + "integer out of range (at most 4294967295)"},
    {"TwoToTheSixtyFourInHex", CountOf(R"("0x10000000000000000")"),
     kCountPlace + "integer out of range (at most 4294967295)"},
    // Past what a double holds: the parser gives no place.
    {"FourHundredDigits", CountOf("1" + std::string(400, '0')), ": integer out of range: 1" + std::string(400, '0')},
    {"FourHundredDigitsNegative", CountOf("-1" + std::string(400, '0')),
     ": integer out of range: -1" + std::string(400, '0')},
    {"AnExponentPastADouble", CountOf("1e400"), ": syntax error: number overflow parsing '1e400'"},
    {"BelowTheSmallestSigned", CountOf("-9223372036854775809"), kCountPlace + "expected a non-negative integer"},
    {"SmallestSigned", CountOf("-9223372036854775808"), kCountPlace + "expected a non-negative integer"},
    {"AFraction", CountOf("1.5"), kCountPlace + "expected an integer, found a number with a fraction"},
    {"AnExponent", CountOf("2e19"), kCountPlace + "expected an integer, found a number with a fraction"},
    {"ALargeFraction", CountOf("18446744073709551616.5"),
     kCountPlace + "expected an integer, found a number with a fraction"},
    {"ARegisterValueOfTwoToTheSixtyFour",
     R"({"products": [{"letter": "E", "registers": {"0x00F7": 18446744073709551616}}]})",
     ", at /products/0/registers/0x00F7: integer out of range (at most 255)"},
    {"FlashTimePastAMinute",
     R"({"products": [{"letter": "E", "flashTime": {"chunkWriteUs": 60000001}}]})",
     ", at /products/0/flashTime/chunkWriteUs: integer out of range (at most 60000000)"},
    {"FlashTimeInFractionsOfAMicrosecond",
     R"({"products": [{"letter": "E", "flashTime": {"chunkReadUs": 0.5}}]})",
     ", at /products/0/flashTime/chunkReadUs: expected an integer, found a number with a fraction"},
    {"FlashTimeOfAnUnknownOperation",
     R"({"products": [{"letter": "E", "flashTime": {"chunkEraseUs": 45000}}]})",
     ", at /products/0/flashTime/chunkEraseUs: unknown key \"chunkEraseUs\" (known here: chunkWriteUs, "
     "chunkReadUs, cisWriteUs)"},
    {"TwoToTheSixtyFourWhereAStringBelongs", R"({"drives": [{"letter": 18446744073709551616}]})",
     ", at /drives/0/letter: expected a string, found an integer"},
};

class MachineFileValues : public ::testing::TestWithParam<Judged> {};

// The text is passed in memory, and "m.json" is the name that comes back in the message. Both
// checks are EXPECT, so a wrongly accepted text also shows what error it left.
TEST_P(MachineFileValues, AreJudgedWithTheirPlace) {
  const Judged& row = GetParam();
  emu::MachineFileInfo info;
  std::string error;
  const std::unique_ptr<emu::Machine> machine = emu::ParseMachineText(row.text, "m.json", ".", &info, &error);
  EXPECT_FALSE(machine);
  EXPECT_EQ(error, "machine file 'm.json'" + row.error);
}

// Row names become test name suffixes, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MachineFile, MachineFileValues, ::testing::ValuesIn(kJudged),
                         [](const ::testing::TestParamInfo<Judged>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk930s_test
