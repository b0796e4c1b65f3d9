// wsprintfA and MessageBoxW as the product uses them, on the emulated
// platform and on Wine (which runs these tests without a display).
#include <cstring>
#include <string>

#include "win32/windows_api.h"
#include "test_platform.h"

namespace {

using tk930s_test::PlatformTest;

class UserCalls : public PlatformTest {};

// A UTF-16 literal as the system's wide characters.
LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

TEST_F(UserCalls, WsprintfFormatsTheDirectivesTheProductUses) {
  char buffer[1024];
  EXPECT_EQ(wsprintfA(buffer, "\\DosDevices\\%s", "E:"), 14);
  EXPECT_STREQ(buffer, "\\DosDevices\\E:");
  EXPECT_EQ(wsprintfA(buffer, "\\\\.\\%c:", 'G'), 6);
  EXPECT_STREQ(buffer, "\\\\.\\G:");
  EXPECT_EQ(wsprintfA(buffer, "%d %x %02X %.3s", 42, 0x3a7c, 5, "abcdef"), 14);
  EXPECT_STREQ(buffer, "42 3a7c 05 abc");
}

// wsprintfA writes at most 1,024 bytes, its terminator included.
TEST_F(UserCalls, WsprintfStopsAt1024Bytes) {
  const std::string longText(2000, 'q');
  char buffer[2048];
  std::memset(buffer, 'x', sizeof buffer);
  // The result counts the characters stored, without the terminator.
  EXPECT_TODO_WINE(wsprintfA(buffer, "%s", longText.c_str()) == 1023,
                   "Wine returns 1024 for an output it cut to 1,023 characters");
  EXPECT_EQ(std::strlen(buffer), 1023u);
  EXPECT_EQ(buffer[1024], 'x');
}

// Without a display a box returns at once, and a question is never answered
// Yes. Windows documents 0 for a box that cannot be shown; the emulated box
// stands for a user who does not answer: a notice OK, a question No.
TEST_F(UserCalls, MessageBoxWithoutADisplayReturnsAtOnce) {
  if (!tk930s_test::Unattended()) GTEST_SKIP() << "would wait for a click";
  const int notice = MessageBoxW(nullptr, Wide(u"notice"), Wide(u"caption"), MB_OK | MB_ICONINFORMATION);
  const int question =
      MessageBoxW(nullptr, Wide(u"question"), Wide(u"caption"), MB_YESNO | MB_ICONQUESTION);
  EXPECT_NE(question, IDYES);
#ifdef _WIN32
  EXPECT_TODO_WINE(notice == 0 && question == 0, "Wine returns -1, not 0, when it has no display");
#else
  EXPECT_EQ(notice, IDOK);
  EXPECT_EQ(question, IDNO);
#endif
}

}  // namespace
