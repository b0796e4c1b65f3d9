// The POSIX side of debug text: a POSIX process has no debugger channel
// for text, so the text is dropped.
#include "platform/debug_text.h"

void WriteDebugText(const char*) {}
