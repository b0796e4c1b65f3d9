// The Win32 functions that the Windows side of the OS interface and the
// Windows parts (drive-letter locator, device-tree walk, pass-through and
// ASPI transports) call; the procedure itself never includes it.
//
// On Windows this is the SDK of mingw-w64 and the real functions. Elsewhere
// the same names are declared by win32/win_decls.h and implemented by the
// emulated Windows over the emulated machine.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <cfgmgr32.h>
#else
#include "win32/win_decls.h"
#endif

#include "win32/aspi.h"
