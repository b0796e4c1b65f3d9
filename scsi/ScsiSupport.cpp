// The platform test that chooses the transport.
#include "scsi/ScsiSupport.h"

#include <cstring>

#include "platform/windows_api.h"

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

namespace {

// 0xFF until the first test, then 0 (not NT-family) or 1 (NT-family).
uint8_t g_windowsNT = 0xFF;

}  // namespace

int IsWindowsNT() {
  if (g_windowsNT == 0 || g_windowsNT == 1) return g_windowsNT;

  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  BOOL ok = GetVersionExA(&info);
  if (!ok) {
    info.dwOSVersionInfoSize = sizeof(info);
    ok = GetVersionExA(&info);
  }
  g_windowsNT = ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
  return g_windowsNT;
}

void ResetWindowsNTCacheForTests() { g_windowsNT = 0xFF; }
