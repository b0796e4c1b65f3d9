// How the emulated Windows reads and logs what its message boxes are given:
// UTF-16 as its characters, and those characters as the code page 932 bytes
// the program has always shown; other characters marked.
#include <gtest/gtest.h>

#include <string>

#include "app/dialog_texts.h"
#include "emulator/windows/cp932_characters.h"

namespace {

using host_platform::Utf16ToUtf8;
using host_platform::Utf8ToCp932;

const DialogMessage* const kEveryText[] = {
    &kTextCaption,        &kTextNoUsableDrive,    &kTextAlreadyLatest, &kTextFileNotFound,
    &kTextFileTooSmall,   &kTextFileTooBig,       &kTextConnectionAdvice,
    &kTextConfirmUpdate,  &kTextUpdateComplete,   &kTextUpdateFailedRetry,
    &kTextUpdateFailed,   &kTextReconnect,
};

TEST(DialogCharacters, ReadEveryTextsUtf16BackAsItsCharacters) {
  for (const DialogMessage* text : kEveryText) {
    EXPECT_EQ(Utf16ToUtf8(text->japanese.utf16), text->japanese.characters);
    EXPECT_EQ(Utf16ToUtf8(text->english.utf16), text->english.characters);
  }
}

// The English texts are ASCII: their code page 932 bytes are their own.
TEST(DialogCharacters, LogTheEnglishTextsAsTheirOwnBytes) {
  for (const DialogMessage* text : kEveryText) {
    EXPECT_EQ(Utf8ToCp932(text->english.characters), text->english.characters);
  }
}

// Every Japanese character has its code page 932 form: none is logged as '?'.
TEST(DialogCharacters, LogEveryJapaneseCharacterByItsCodePage932Form) {
  for (const DialogMessage* text : kEveryText) {
    const std::string cp932 = Utf8ToCp932(text->japanese.characters);
    EXPECT_EQ(cp932.find('?'), std::string::npos) << text->japanese.characters;
  }
}

struct Cp932Case {
  const char* name;
  std::string utf8;
  std::string cp932;
};

class Cp932Logging : public ::testing::TestWithParam<Cp932Case> {};

TEST_P(Cp932Logging, GivesTheBytesOrAQuestionMarkForEachOtherCharacter) {
  EXPECT_EQ(Utf8ToCp932(GetParam().utf8), GetParam().cp932);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, Cp932Logging,
    ::testing::Values(
        Cp932Case{"Empty", "", ""},
        Cp932Case{"AsciiAsItIs", "USB 3.0 (x) \\ ~\n\t", "USB 3.0 (x) \\ ~\n\t"},
        Cp932Case{"TextCharactersAmidAscii", "A\xE3\x81\x93" "B\xE3\x80\x82", "A\x82\xB1" "B\x81\x42"},
        // 亜: a character of code page 932 that no dialog text uses.
        Cp932Case{"OtherCharacter", "\xE4\xBA\x9C" "A", "?A"},
        Cp932Case{"CharacterOutsideTheBasicPlane", "\xF0\x9F\x98\x80", "?"},
        Cp932Case{"CutSequenceAtTheEnd", "A\xE3\x81", "A??"},
        Cp932Case{"ByteThatBeginsNoCharacter", "\x80\xFF" "A", "??A"}),
    [](const ::testing::TestParamInfo<Cp932Case>& info) { return std::string(info.param.name); });

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class Utf16Reading : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Reading, GivesTheCharactersOrMarksALoneSurrogate) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().utf16.c_str()), GetParam().utf8);
}

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Units, Utf16Reading,
    ::testing::Values(
        Utf16Case{"Empty", u"", ""},
        Utf16Case{"Ascii", u"Tavik TK930S", "Tavik TK930S"},
        Utf16Case{"TwoAndThreeByteCharacters", u"\x00E9\x30D5", "\xC3\xA9\xE3\x83\x95"},
        Utf16Case{"SurrogatePair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        Utf16Case{"LoneHighSurrogate", u"\xD83D" "A", kMark + "A"},
        Utf16Case{"LoneLowSurrogate", u"A\xDE00", "A" + kMark}),
    [](const ::testing::TestParamInfo<Utf16Case>& info) { return std::string(info.param.name); });

}  // namespace
