// The Windows side of the pause: Sleep.
#include "platform/pause.h"

#include "win32/windows_api.h"

void Pause(uint32_t milliseconds) { Sleep(milliseconds); }
