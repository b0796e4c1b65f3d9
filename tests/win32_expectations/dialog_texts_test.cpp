// The dialog texts as the two sides of the dialogs get them: the UTF-16
// that the Windows program hands its message boxes, which a Japanese
// Windows reads as the same characters as the code page 932 bytes the
// program has always shown, and the UTF-8 characters that the Linux
// programs print; in Japanese and in English. Built into the host suite and
// the Windows one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "app/dialog_texts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "emulator/windows/cp932_characters.h"
#endif

namespace {

// Checks each dialog text of the program against a table of expected forms: Japanese as UTF-8 and
// as code page 932 bytes, English as UTF-8. Every row of the table becomes one parameter of the
// fixture, and each test reads its row through GetParam and follows the row's pointer to the
// program's own text. The first test compares the UTF-8 form on both platforms; the rest depend on
// the platform, because Windows converts with its own API and other systems with the host_platform
// functions. The tests share no changing state and can run in any order.
struct TextCase {
  // Ends up as the last part of the test's name, so it must be unique in the table and, by
  // GoogleTest's rules, hold only letters, digits and underscores.
  const char* name;
  // Points at the program's own text, not a copy, so a changed wording fails here until the
  // expected columns of its row are changed too.
  const DialogMessage* text;
  // Counted in bytes: a double-byte character counts two, ASCII and line feeds one. FileTooSmall
  // has 15 characters, a line feed and 26 characters, so 30 + 1 + 52 = 83.
  size_t cp932Size;  // without the terminating zero byte
  // Expected Japanese text as UTF-8. The literals have no u8 prefix, so the compiler must read the
  // source and encode strings as UTF-8 for the comparisons to hold.
  const char* characters;
  // ASCII inside the Japanese texts is escaped as well. A hex escape takes in every hex digit that
  // follows it, so a plain "AC" right after \xD1 would be read as part of that escape.
  const char* cp932;  // the Japanese text's bytes, as the program has always shown them
  const char* english;
};

// A text is tested only if it has a row here. When a Japanese wording changes, characters, cp932
// and cp932Size have to change together.
const TextCase kTexts[] = {
    {"Caption", &kTextCaption, 29,
     "Tavik TK930S Firmware Updater",
     "Tavik TK930S Firmware Updater",
     "Tavik TK930S Firmware Updater"},
    {"NoUsableDrive", &kTextNoUsableDrive, 48,
     "このプログラムで利用可能なドライブがありません。",
     "\x82\xB1\x82\xCC\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xC5\x97\x98"
     "\x97\x70\x89\xC2\x94\x5C\x82\xC8\x83\x68\x83\x89\x83\x43\x83\x75\x82\xAA"
     "\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42",
     "There is no drive that this program can use."},
    {"AlreadyLatest", &kTextAlreadyLatest, 32,
     "ファームウェアはすでに最新です。",
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xCD\x82\xB7"
     "\x82\xC5\x82\xC9\x8D\xC5\x90\x56\x82\xC5\x82\xB7\x81\x42",
     "The firmware is already up to date."},
    {"FileNotFound", &kTextFileNotFound, 142,
     "ファイルが見つかりませんでした。\n"
     "\n"
     "次のことを確認してみてください。\n"
     "・ファイルのパスが正しいこと\n"
     "・ファイル名に半角スペースが含まれていないこと",
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8"
     "\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42\x0A\x0A\x8E\x9F"
     "\x82\xCC\x82\xB1\x82\xC6\x82\xF0\x8A\x6D\x94\x46\x82\xB5\x82\xC4\x82\xDD"
     "\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\x0A\x81\x45\x83\x74\x83"
     "\x40\x83\x43\x83\x8B\x82\xCC\x83\x70\x83\x58\x82\xAA\x90\xB3\x82\xB5\x82"
     "\xA2\x82\xB1\x82\xC6\x0A\x81\x45\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC"
     "\x82\xC9\x94\xBC\x8A\x70\x83\x58\x83\x79\x81\x5B\x83\x58\x82\xAA\x8A\xDC"
     "\x82\xDC\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82\xB1\x82\xC6",
     "The file could not be found.\n"
     "\n"
     "Please check the following:\n"
     "- The path of the file is correct.\n"
     "- The file name contains no spaces."},
    {"FileTooSmall", &kTextFileTooSmall, 83,
     "ファイルのサイズが小さいです。\n"
     "選択したファイルが間違っていないか確認してください。",
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x83\x54\x83\x43\x83\x59\x82\xAA"
     "\x8F\xAC\x82\xB3\x82\xA2\x82\xC5\x82\xB7\x81\x42\x0A\x91\x49\x91\xF0\x82"
     "\xB5\x82\xBD\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\xD4\x88\xE1\x82"
     "\xC1\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82\xA9\x8A\x6D\x94\x46\x82\xB5\x82"
     "\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42",
     "The file is too small.\n"
     "Please check that you chose the right file."},
    {"FileTooBig", &kTextFileTooBig, 83,
     "ファイルのサイズが大きいです。\n"
     "選択したファイルが間違っていないか確認してください。",
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x83\x54\x83\x43\x83\x59\x82\xAA"
     "\x91\xE5\x82\xAB\x82\xA2\x82\xC5\x82\xB7\x81\x42\x0A\x91\x49\x91\xF0\x82"
     "\xB5\x82\xBD\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\xD4\x88\xE1\x82"
     "\xC1\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82\xA9\x8A\x6D\x94\x46\x82\xB5\x82"
     "\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42",
     "The file is too large.\n"
     "Please check that you chose the right file."},
    {"ConnectionAdvice", &kTextConnectionAdvice, 225,
     "・パソコンがUSB3.0(USB3.1)以上に対応している場合、必ずUSB3.0(USB3.1)ポートに接続してください。\n"
     "・パソコンのUSBポートに直接接続してください。USB ハブは使用しないでください。\n"
     "・ディスクが挿入されていないことを確認してください。",
     "\x81\x45\x83\x70\x83\x5C\x83\x52\x83\x93\x82\xAA\x55\x53\x42\x33\x2E\x30"
     "\x28\x55\x53\x42\x33\x2E\x31\x29\x88\xC8\x8F\xE3\x82\xC9\x91\xCE\x89\x9E"
     "\x82\xB5\x82\xC4\x82\xA2\x82\xE9\x8F\xEA\x8D\x87\x81\x41\x95\x4B\x82\xB8"
     "\x55\x53\x42\x33\x2E\x30\x28\x55\x53\x42\x33\x2E\x31\x29\x83\x7C\x81\x5B"
     "\x83\x67\x82\xC9\x90\xDA\x91\xB1\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3"
     "\x82\xA2\x81\x42\x0A\x81\x45\x83\x70\x83\x5C\x83\x52\x83\x93\x82\xCC\x55"
     "\x53\x42\x83\x7C\x81\x5B\x83\x67\x82\xC9\x92\xBC\x90\xDA\x90\xDA\x91\xB1"
     "\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\x55\x53\x42\x20"
     "\x83\x6E\x83\x75\x82\xCD\x8E\x67\x97\x70\x82\xB5\x82\xC8\x82\xA2\x82\xC5"
     "\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\x0A\x81\x45\x83\x66\x83\x42\x83"
     "\x58\x83\x4E\x82\xAA\x91\x7D\x93\xFC\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82"
     "\xC8\x82\xA2\x82\xB1\x82\xC6\x82\xF0\x8A\x6D\x94\x46\x82\xB5\x82\xC4\x82"
     "\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42",
     "- If your computer supports USB 3.0 (USB 3.1) or later, be sure to connect the product to a "
     "USB 3.0 (USB 3.1) port.\n"
     "- Connect the product directly to a USB port of your computer. Do not use a USB hub.\n"
     "- Make sure that no disc is inserted."},
    {"ConfirmUpdate", &kTextConfirmUpdate, 36,
     "ファームウェアの更新を実行しますか？",
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xCC\x8D\x58"
     "\x90\x56\x82\xF0\x8E\xC0\x8D\x73\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48",
     "Do you want to update the firmware?"},
    {"UpdateComplete", &kTextUpdateComplete, 36,
     "ファームウェアの更新が完了しました。",
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xCC\x8D\x58"
     "\x90\x56\x82\xAA\x8A\xAE\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42",
     "The firmware update is complete."},
    {"UpdateFailedRetry", &kTextUpdateFailedRetry, 160,
     "ファームウェアの更新が失敗しました。\n"
     "再度ファームウェアの更新を実行しますか？\n"
     "\n"
     "正常に動作できなくなる可能性があります。\n"
     "再度のファームウェア更新をお勧めします。",
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xCC\x8D\x58"
     "\x90\x56\x82\xAA\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42"
     "\x0A\x8D\xC4\x93\x78\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83"
     "\x41\x82\xCC\x8D\x58\x90\x56\x82\xF0\x8E\xC0\x8D\x73\x82\xB5\x82\xDC\x82"
     "\xB7\x82\xA9\x81\x48\x0A\x0A\x90\xB3\x8F\xED\x82\xC9\x93\xAE\x8D\xEC\x82"
     "\xC5\x82\xAB\x82\xC8\x82\xAD\x82\xC8\x82\xE9\x89\xC2\x94\x5C\x90\xAB\x82"
     "\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81\x42\x0A\x8D\xC4\x93\x78\x82\xCC"
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x8D\x58\x90\x56"
     "\x82\xF0\x82\xA8\x8A\xA9\x82\xDF\x82\xB5\x82\xDC\x82\xB7\x81\x42",
     "The firmware update failed.\n"
     "Do you want to update the firmware again?\n"
     "\n"
     "The product may no longer work properly.\n"
     "We recommend updating the firmware again."},
    {"UpdateFailed", &kTextUpdateFailed, 36,
     "ファームウェアの更新が失敗しました。",
     "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xCC\x8D\x58"
     "\x90\x56\x82\xAA\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42",
     "The firmware update failed."},
    {"Reconnect", &kTextReconnect, 89,
     "処理を終了します。\n"
     "製品からUSBケーブルおよびACアダプターを抜いて、\n"
     "再度接続してください。",
     "\x8F\x88\x97\x9D\x82\xF0\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x81\x42"
     "\x0A\x90\xBB\x95\x69\x82\xA9\x82\xE7\x55\x53\x42\x83\x50\x81\x5B\x83\x75"
     "\x83\x8B\x82\xA8\x82\xE6\x82\xD1\x41\x43\x83\x41\x83\x5F\x83\x76\x83\x5E"
     "\x81\x5B\x82\xF0\x94\xB2\x82\xA2\x82\xC4\x81\x41\x0A\x8D\xC4\x93\x78\x90"
     "\xDA\x91\xB1\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42",
     "Processing will now end.\n"
     "Unplug the USB cable and the AC adapter from the product,\n"
     "then connect them again."},
};

class DialogTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(DialogTexts, HoldTheJapaneseAndEnglishCharacters) {
  const TextCase& row = GetParam();
  // The std::string makes EXPECT_EQ compare contents; given two char pointers it would compare
  // their addresses.
  EXPECT_EQ(std::string(row.text->japanese.characters), row.characters);
  EXPECT_EQ(std::string(row.text->english.characters), row.english);
}

#ifdef _WIN32
// Converts zero-terminated text to UTF-16 in two calls: the first measures, the second fills a
// string of that size.
std::wstring Wide(UINT codePage, const char* text) {
  // The length -1 means "up to and including the terminating zero", so the caption's 29 bytes give
  // 30. MB_ERR_INVALID_CHARS makes a malformed sequence fail with 0 instead of being silently
  // replaced.
  const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  // The marker text turns a failed conversion into a failed comparison in the calling test.
  if (size <= 0) return L"(not convertible)";
  // One less than measured, because std::wstring keeps its own terminator outside its size.
  std::wstring out(static_cast<size_t>(size - 1), L'\0');
  // The full size is passed, as a smaller buffer would make the call fail. The last unit written
  // is the zero, which lands on the string's own terminator.
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, &out[0], size);
  return out;
}

// The cast relies on wchar_t being 16 bits wide, as it is on Windows. Copying stops at the first
// zero unit, so the text must be terminated.
std::wstring Wide(const DialogText& text) { return reinterpret_cast<const wchar_t*>(text.utf16); }

// A Japanese Windows read the old code page 932 bytes as exactly the UTF-16
// the boxes are given now: on such a system nothing changes.
TEST_P(DialogTexts, JapaneseUtf16IsWhatCodePage932ShowedBefore) {
  const TextCase& row = GetParam();
  // Catches a mistyped byte string or count before the conversion, so that a slip in the table is
  // not taken for a wrong dialog text.
  ASSERT_EQ(std::strlen(row.cp932), row.cp932Size);
  EXPECT_TRUE(Wide(932, row.cp932) == Wide(row.text->japanese));
}

TEST_P(DialogTexts, Utf16AndUtf8HoldTheSameCharacters) {
  const TextCase& row = GetParam();
  // Both sides come from the program's text; the table's columns are not used here.
  // HoldTheJapaneseAndEnglishCharacters ties the UTF-8 side to the expected wording.
  EXPECT_TRUE(Wide(CP_UTF8, row.text->japanese.characters) == Wide(row.text->japanese));
  EXPECT_TRUE(Wide(CP_UTF8, row.text->english.characters) == Wide(row.text->english));
}
#else
// The emulated Windows logs the Japanese boxes as the code page 932 bytes
// the program has always shown.
TEST_P(DialogTexts, JapaneseUtf16IsLoggedAsTheCodePage932BytesShownBefore) {
  const TextCase& row = GetParam();
  ASSERT_EQ(std::strlen(row.cp932), row.cp932Size);
  // Goes the opposite way to the Windows test: the UTF-16 is converted through UTF-8 down to code
  // page 932, and bytes are compared instead of characters.
  EXPECT_EQ(host_platform::Utf8ToCp932(host_platform::Utf16ToUtf8(row.text->japanese.utf16)),
            std::string(row.cp932, row.cp932Size));
}

TEST_P(DialogTexts, Utf16AndUtf8HoldTheSameCharacters) {
  const TextCase& row = GetParam();
  // Compares with the table's column, which the program's UTF-8 form must also equal in the first
  // test; when both pass, the two forms agree.
  EXPECT_EQ(host_platform::Utf16ToUtf8(row.text->japanese.utf16), row.characters);
  EXPECT_EQ(host_platform::Utf16ToUtf8(row.text->english.utf16), row.english);
}
#endif

// Runs every TEST_P above once for each row, so a new row needs no further registration.
INSTANTIATE_TEST_SUITE_P(Texts, DialogTexts, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           // Gives names such as
                           // Texts/DialogTexts.Utf16AndUtf8HoldTheSameCharacters/Caption; without
                           // this function the last part would be the row's index.
                           return std::string(info.param.name);
                         });

}  // namespace
