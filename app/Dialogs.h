// Dialog texts (code page 932 bytes), caption and flags.
#pragma once

#include "platform/windows_api.h"

extern const char kDialogCaption[];

// Shows a modal message box with no owner window and the updater's caption.
int ShowDialog(const char* text, UINT flags);

// Asks a yes/no question. Any answer but No proceeds, except a box that could
// not be shown at all (0, or -1 from the dialog manager): that is no consent.
bool AskToProceed(const char* text);
