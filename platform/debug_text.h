// Text for a debugger that watches the program. One side per system
// implements it: the Windows side hands it to an attached debugger, the
// POSIX side, which has no such channel, drops it.
#pragma once

void WriteDebugText(const char* text);
