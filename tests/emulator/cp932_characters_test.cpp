// How the emulated Windows reads the code page 932 bytes its message boxes
// are given: every dialog text back as its characters, other bytes marked.
#include <gtest/gtest.h>

#include <string>

#include "app/DialogTexts.h"
#include "emulator/windows/cp932_characters.h"

namespace {

using host_platform::Cp932ToUtf8;

const DialogText* const kEveryText[] = {
    &kTextCaption,        &kTextNoUsableDrive,    &kTextAlreadyLatest, &kTextFileNotFound,
    &kTextFileTooSmall,   &kTextFileTooBig,       &kTextConnectionAdvice,
    &kTextConfirmUpdate,  &kTextUpdateComplete,   &kTextUpdateFailedRetry,
    &kTextUpdateFailed,   &kTextReconnect,
};

TEST(Cp932Characters, ReadEveryDialogTextBackAsItsCharacters) {
  for (const DialogText* text : kEveryText) {
    EXPECT_EQ(Cp932ToUtf8(text->cp932), text->characters);
  }
}

struct ReadCase {
  const char* name;
  std::string cp932;
  std::string utf8;
};

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

class Cp932Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Cp932Reading, GivesTheCharactersOrMarksEachOtherByte) {
  EXPECT_EQ(Cp932ToUtf8(GetParam().cp932), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Cp932Reading,
    ::testing::Values(
        ReadCase{"Empty", "", ""},
        ReadCase{"AsciiAsItIs", "USB 3.0 (x) \\ ~\n\t", "USB 3.0 (x) \\ ~\n\t"},
        ReadCase{"TextCharactersAmidAscii", "A\x82\xB1" "B\x81\x42", "A\xE3\x81\x93" "B\xE3\x80\x82"},
        // 亜: a character of code page 932 that no dialog text uses.
        ReadCase{"OtherCharacterIsTwoMarks", "\x88\x9F" "A", kMark + kMark + "A"},
        ReadCase{"LeadByteAtTheEnd", "A\x82", "A" + kMark},
        ReadCase{"LeadByteBeforeAscii", "\x82" "A", kMark + "A"},
        ReadCase{"HalfWidthKatakanaIsMarked", "\xB1", kMark},
        ReadCase{"ByteOutsideTheCodePage", "\x80\xFF", kMark + kMark}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
