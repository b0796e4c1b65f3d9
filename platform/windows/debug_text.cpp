// The Windows side of debug text: OutputDebugStringA.
#include "platform/debug_text.h"

#include "win32/windows_api.h"

void WriteDebugText(const char* text) { OutputDebugStringA(text); }
