// Dialog texts as code page 932 (Shift-JIS) bytes.
#pragma once

// No drive that this program can use: shown when no drive is the product,
// And when the product's CIS block cannot be backed up
extern const char kTextNoUsableDrive[49];
// The firmware is already up to date
extern const char kTextAlreadyLatest[33];
// File not found; check the path and that the name holds no half-width blanks
extern const char kTextFileNotFound[143];
// File too small; check that the right file was chosen
extern const char kTextFileTooSmall[84];
// File too big; check that the right file was chosen
extern const char kTextFileTooBig[84];
// Use a USB 3.0 (3.1) port, connect directly without a hub, no disc inserted
extern const char kTextConnectionAdvice[226];
// Run the firmware update?
extern const char kTextConfirmUpdate[37];
// The firmware update is complete
extern const char kTextUpdateComplete[37];
// The update failed; run it again? the product may not work properly
extern const char kTextUpdateFailedRetry[161];
// The firmware update failed
extern const char kTextUpdateFailed[37];
// Processing ends; unplug the USB cable and the AC adapter, then reconnect
extern const char kTextReconnect[90];
