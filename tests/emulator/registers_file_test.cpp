// The registers state file as a run loads it: "0x" and hexadecimal digits
// name a register, each register once; anything else refuses the file with
// one message, and the file stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "emulator/machine_file.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

// Each row's text is written as regs.json next to a small machine file that refers to it, and
// loading that machine must give either the expected registers or the exact error. An empty error
// marks a row that loads, and only then is the map compared. The row's name also becomes the
// test's name, so it must be unique and made of letters and digits.
struct RegistersFile {
  const char* name;
  std::string text;
  std::map<uint32_t, uint8_t> loaded;  // when it loads
  std::string error;                   // when it does not: after "is not a registers file: "
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RegistersFile.
void PrintTo(const RegistersFile& row, std::ostream* out) { *out << row.name; }

const RegistersFile kFiles[] = {
    {"AsTheProgramWritesIt", "{\n \"0x00F7\": 0,\n \"0x03CF\": 2\n}\n", {{0x00F7, 0}, {0x03CF, 2}}, ""},
    {"LowerCaseDigits", R"({"0x3cf": 7, "0xf7": 1})", {{0x00F7, 1}, {0x03CF, 7}}, ""},
    {"WidestAddress", R"({"0xFFFFFFFF": 255, "0x000000000001": 3})", {{1, 3}, {0xFFFFFFFF, 255}}, ""},
    {"Empty", "{}", {}, ""},
    {"MinusSign", R"({"0x-0": 1})", {}, "bad entry \"0x-0\""},
    {"PlusSign", R"({"0x+3CF": 1})", {}, "bad entry \"0x+3CF\""},
    {"BlankAfterThePrefix", R"({"0x 3CF": 1})", {}, "bad entry \"0x 3CF\""},
    {"BlankBeforeThePrefix", R"({" 0x3CF": 1})", {}, "bad entry \" 0x3CF\""},
    {"BlankAtTheEnd", R"({"0x3CF ": 1})", {}, "bad entry \"0x3CF \""},
    {"PrefixAlone", R"({"0x": 1})", {}, "bad entry \"0x\""},
    {"CapitalX", R"({"0X3CF": 1})", {}, "bad entry \"0X3CF\""},
    {"Decimal", R"({"975": 1})", {}, "bad entry \"975\""},
    {"NotHex", R"({"0x3CG": 1})", {}, "bad entry \"0x3CG\""},
    {"TooWide", R"({"0x100000000": 1})", {}, "bad entry \"0x100000000\""},
    {"ValueTooLarge", R"({"0x00F7": 256})", {}, "bad entry \"0x00F7\""},
    {"NegativeValue", R"({"0x00F7": -1})", {}, "bad entry \"0x00F7\""},
    {"SameKeyTwice", R"({"0x00F7": 1, "0x03CF": 2, "0x00F7": 0})", {}, "\"0x00F7\" is given twice"},
    {"SameKeyTwiceOnceEscaped", R"({"0x00F7": 1, "\u0030x00F7": 0})", {}, "\"0x00F7\" is given twice"},
    {"OneRegisterUnderTwoNames", R"({"0x03CF": 1, "0x3CF": 2})", {}, "\"0x3CF\" names a register given before"},
    {"NotAnObject", "[1]", {}, "not an object"},
    {"NotJson", "{\"0x00F7\": 1", {}, "not JSON"},
};

class RegistersStateFile : public ::testing::TestWithParam<RegistersFile> {};

TEST_P(RegistersStateFile, LoadsOnlyWhatTheProgramWrites) {
  const RegistersFile& row = GetParam();
  TempDir dir;
  // The state file is named without a directory; the error expected below shows that it is looked
  // up beside the machine file.
  const std::string machine =
      dir.Write("m.json", std::string(R"({"products": [{"letter": "E", "state": {"registers": "regs.json"}}]})"));
  const std::string registers = dir.Write("regs.json", row.text);
  emu::MachineFileInfo info;
  std::string error;
  const std::unique_ptr<emu::Machine> loaded = emu::LoadMachineFile(machine, &info, &error);
  if (row.error.empty()) {
    // This must stop the test on failure, since the next line reads the product that loading
    // should have filled in.
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(info.products.at(0).bridge->registers, row.loaded);
  } else {
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, "machine file '" + machine + "', at /products/0/state/registers: state file \"" +
                         dir.Path() + "/regs.json\" is not a registers file: " + row.error);
  }
  // The bytes are compared after success too, so loading may not rewrite lower-case digits or
  // leading zeros in the program's own form.
  const std::vector<uint8_t> after = ReadBytes(registers);
  EXPECT_EQ(std::string(after.begin(), after.end()), row.text);
}

INSTANTIATE_TEST_SUITE_P(SavedState, RegistersStateFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RegistersFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk930s_test
