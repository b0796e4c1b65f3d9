// The message boxes the Windows program shows, captured at the program's
// own import slot of MessageBoxW: the UTF-16 text and caption each box
// receives in either language, from the dialogs up and from a whole run;
// the language the system's user interface chooses; and, under a system
// code page that is not 932, that the texts are the characters themselves
// where the code page 932 bytes read in that code page are not.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/dialog_texts.h"
#include "app/dialogs.h"
#include "app/windows/drive_letter_locator.h"
#include "app/program_main.h"

namespace {

struct CapturedBox {
  std::wstring text;
  std::wstring caption;
  UINT type;
  bool hadOwner;
};

std::vector<CapturedBox> g_boxes;
std::deque<int> g_answers;  // answers to give, then IDOK or IDNO

int WINAPI CaptureMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  g_boxes.push_back({text != nullptr ? text : L"(null)", caption != nullptr ? caption : L"(null)",
                     type, owner != nullptr});
  if (!g_answers.empty()) {
    const int answer = g_answers.front();
    g_answers.pop_front();
    return answer;
  }
  return (type & 0x0F) == MB_YESNO ? IDNO : IDOK;
}

}  // namespace

// The slot every call of the program's dialogs goes through; with it
// defined here the test program takes no import of MessageBoxW.
extern "C" {
int(WINAPI* tk930s_slot_MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT) __asm__("__imp__MessageBoxW@16") =
    CaptureMessageBox;
extern void* tk930s_slot_GetUserDefaultUILanguage __asm__("__imp__GetUserDefaultUILanguage@0");
}

namespace {

const wchar_t kCaption[] = L"Tavik TK930S Firmware Updater";
const wchar_t kNoDriveJapanese[] = L"このプログラムで利用可能なドライブがありません。";
const wchar_t kNoDriveEnglish[] = L"There is no drive that this program can use.";
const wchar_t kConfirmJapanese[] = L"ファームウェアの更新を実行しますか？";
const wchar_t kConfirmEnglish[] = L"Do you want to update the firmware?";

class DialogBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    g_answers.clear();
  }
};

struct BoxCase {
  const char* name;
  DialogLanguage language;
  bool question;
  int answer;  // what the box answers
  const wchar_t* text;
  UINT type;
  bool proceeds;  // for a question: what AskToProceed returns
};

TEST_F(DialogBoxes, ReceiveTheTextsAsUtf16InTheChosenLanguage) {
  const BoxCase cases[] = {
      {"NoticeJapanese", DialogLanguage::Japanese, false, IDOK, kNoDriveJapanese, MB_ICONWARNING, false},
      {"NoticeEnglish", DialogLanguage::English, false, IDOK, kNoDriveEnglish, MB_ICONWARNING, false},
      {"QuestionJapaneseYes", DialogLanguage::Japanese, true, IDYES, kConfirmJapanese,
       MB_ICONQUESTION | MB_YESNO, true},
      {"QuestionEnglishYes", DialogLanguage::English, true, IDYES, kConfirmEnglish,
       MB_ICONQUESTION | MB_YESNO, true},
      {"QuestionEnglishNo", DialogLanguage::English, true, IDNO, kConfirmEnglish,
       MB_ICONQUESTION | MB_YESNO, false},
      {"QuestionNotShown", DialogLanguage::English, true, 0, kConfirmEnglish,
       MB_ICONQUESTION | MB_YESNO, false},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_boxes.clear();
    g_answers = {c.answer};
    Dialogs dialogs(c.language);
    if (c.question) {
      EXPECT_EQ(dialogs.AskToProceed(kTextConfirmUpdate), c.proceeds);
    } else {
      dialogs.Show(kTextNoUsableDrive, NoticeKind::Warning);
    }
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text == c.text);
    EXPECT_TRUE(g_boxes[0].caption == kCaption);
    EXPECT_EQ(g_boxes[0].type, c.type);
    EXPECT_FALSE(g_boxes[0].hadOwner);
  }
}

// A whole run of mode B: Wine's machine has no product, so the one box is
// the no-drive notice, in the language --lang gives.
TEST_F(DialogBoxes, RunWithLangShowsTheNoticeInThatLanguage) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    GTEST_SKIP() << "scans the drives and shows a box: run under Wine only";
  }
  const struct {
    const char* language;
    const wchar_t* text;
  } cases[] = {{"en", kNoDriveEnglish}, {"ja", kNoDriveJapanese}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    g_boxes.clear();
    std::string storage[] = {"tk930s-updater", "--lang", c.language, "B"};
    char* argv[] = {&storage[0][0], &storage[1][0], &storage[2][0], &storage[3][0], nullptr};
    DriveLetterLocator locator;
    // --lang is an option, so the status tells the outcome: no product, 3.
    EXPECT_EQ(ProgramMain(4, argv, kWindowsProgram, locator), 3);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text == c.text);
    EXPECT_TRUE(g_boxes[0].caption == kCaption);
  }
}

typedef LANGID(WINAPI* LanguageFn)(void);

// The system's own answer, straight from kernel32.
LANGID SystemUiLanguage() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC entry = kernel != nullptr ? GetProcAddress(kernel, "GetUserDefaultUILanguage") : nullptr;
  return entry != nullptr ? reinterpret_cast<LanguageFn>(reinterpret_cast<void (*)(void)>(entry))()
                          : GetUserDefaultLangID();
}

// The slot is the program's own function, and it answers as the system does.
TEST_F(DialogBoxes, UserInterfaceLanguageComesFromTheSystem) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(tk930s_slot_GetUserDefaultUILanguage, nullptr);
  EXPECT_NE(tk930s_slot_GetUserDefaultUILanguage,
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserDefaultUILanguage")));
  EXPECT_EQ(GetUserDefaultUILanguage(), SystemUiLanguage());
  const bool japanese = PRIMARYLANGID(SystemUiLanguage()) == LANG_JAPANESE;
  EXPECT_EQ(Dialogs().Language(), japanese ? DialogLanguage::Japanese : DialogLanguage::English);
}

// Run by CTest with the locale that TK930S_EXPECTED_DIALOG_LANGUAGE names
// (ja or en): without --lang the box follows the system's language.
TEST_F(DialogBoxes, WithoutLangTheBoxFollowsTheSystemLanguage) {
  const char* expected = std::getenv("TK930S_EXPECTED_DIALOG_LANGUAGE");
  if (expected == nullptr) GTEST_SKIP() << "TK930S_EXPECTED_DIALOG_LANGUAGE is not set";
  const bool japanese = std::strcmp(expected, "ja") == 0;
  Dialogs().Show(kTextNoUsableDrive, NoticeKind::Warning);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_TRUE(g_boxes[0].text == (japanese ? kNoDriveJapanese : kNoDriveEnglish));
}

std::wstring Wide(UINT codePage, const char* bytes) {
  const int size = MultiByteToWideChar(codePage, 0, bytes, -1, nullptr, 0);
  if (size <= 0) return L"(not convertible)";
  std::wstring out(static_cast<size_t>(size - 1), L'\0');
  MultiByteToWideChar(codePage, 0, bytes, -1, &out[0], size);
  return out;
}

// Under a system code page other than 932 (CTest runs this with
// LANG=en_US.UTF-8) the Japanese texts' code page 932 bytes read as other
// characters, and the box is given the characters themselves.
TEST_F(DialogBoxes, JapaneseTextIsItsCharactersWhateverTheCodePage) {
  const char* expected = std::getenv("TK930S_EXPECTED_DIALOG_LANGUAGE");
  if (expected == nullptr || std::strcmp(expected, "en") != 0) {
    GTEST_SKIP() << "needs a system code page other than 932";
  }
  ASSERT_NE(GetACP(), 932u);
  // The notice's bytes as the program once handed them to MessageBoxA.
  const char kNoDriveCp932[] =
      "\x82\xB1\x82\xCC\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xC5\x97\x98"
      "\x97\x70\x89\xC2\x94\x5C\x82\xC8\x83\x68\x83\x89\x83\x43\x83\x75\x82\xAA"
      "\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
  EXPECT_TRUE(Wide(932, kNoDriveCp932) == kNoDriveJapanese);
  EXPECT_FALSE(Wide(CP_ACP, kNoDriveCp932) == kNoDriveJapanese) << "the code page reads them right";
  Dialogs(DialogLanguage::Japanese).Show(kTextNoUsableDrive, NoticeKind::Warning);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_TRUE(g_boxes[0].text == kNoDriveJapanese);
}

}  // namespace
