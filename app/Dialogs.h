// Dialog texts (code page 932 bytes), caption and flags.
#pragma once

#include "platform/windows_api.h"

extern const char kDialogCaption[];

// Shows a modal message box with no owner window and the updater's caption.
int ShowDialog(const char* text, UINT flags);
