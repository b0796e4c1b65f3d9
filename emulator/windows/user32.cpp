// Message boxes, recorded by the emulated machine as the characters they are
// given and answered by its script, and wsprintfA.
#include <cstdarg>
#include <cstdio>

#include "emulator/machine.h"
#include "emulator/windows/cp932_characters.h"
#include "win32/windows_api.h"

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  emu::ApiLock lock;
  emu::Machine& m = emu::Current();
  emu::DialogRecord record;
  record.text = text != nullptr ? host_platform::Utf16ToUtf8(text) : "";
  record.caption = caption != nullptr ? host_platform::Utf16ToUtf8(caption) : "Error";
  record.flags = type;
  record.hadOwner = owner != nullptr;
  if (m.faults.Check(emu::Api::MessageBoxW)) {
    record.answer = 0;
  } else if (!m.scriptedAnswers.empty()) {
    record.answer = m.scriptedAnswers.front();
    m.scriptedAnswers.pop_front();
  } else if (m.dialogResponder) {
    record.answer = m.dialogResponder(record);
  } else {
    record.answer = (type & 0x0F) == MB_YESNO ? IDNO : IDOK;
  }
  m.log.dialogs.push_back(record);
  return record.answer;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  emu::ApiLock lock;
  // wsprintfA writes at most 1,024 characters including the terminator.
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, 1024, format, args);
  va_end(args);
  if (written < 0) return 0;
  return written < 1024 ? written : 1023;
}
