// The one seam between the updater and the operating system.
//
// On Windows this is the SDK of mingw-w64 and the product calls the real
// functions. Everywhere else the same names are declared by host/win_decls.h
// and implemented over the emulated machine.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <cfgmgr32.h>
#else
#include "platform/host/win_decls.h"
#endif

#include "platform/aspi.h"
