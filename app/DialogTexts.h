// Dialog texts as code page 932 (Shift-JIS) bytes.
#pragma once

// D1 and D2: no drive that this program can use
extern const char kTextNoDrive[49];
// D3: the firmware is already up to date
extern const char kTextAlreadyLatest[33];
// D4: file not found; check the path and that the name holds no half-width blanks
extern const char kTextFileNotFound[143];
// D5: file too small; check that the right file was chosen
extern const char kTextFileTooSmall[84];
// D6: file too big; check that the right file was chosen
extern const char kTextFileTooBig[84];
// D7: use a USB 3.0 (3.1) port, connect directly without a hub, no disc inserted
extern const char kTextAdvice[226];
// D8: run the firmware update?
extern const char kTextConfirmUpdate[37];
// D9: the firmware update is complete
extern const char kTextUpdateComplete[37];
// D10: the update failed; run it again? the product may not work properly
extern const char kTextUpdateFailedRetry[161];
// D11: the firmware update failed
extern const char kTextUpdateFailed[37];
// D12: processing ends; unplug the USB cable and the AC adapter, then reconnect
extern const char kTextReconnect[90];
