// Holding back the interrupts that would end the process (Ctrl+C,
// Ctrl+Break, a console that closes; on POSIX every asynchronous signal
// whose default action ends the process) while the device is written. One
// side per system implements it: the Windows side with a console control
// handler, the POSIX side with signal handlers.
#pragma once

// From now on an interrupt is noted and the process goes on. Without the
// means to hold them, interrupts act as before.
void StartHoldingInterrupts();
// True when an interrupt came while they were held.
bool InterruptCameWhileHeld();
// Ends the hold; interrupts act at once again.
void StopHoldingInterrupts();
// After an interrupt that was held: ends the hold and the process as that
// interrupt asked (Windows: STATUS_CONTROL_C_EXIT; POSIX: by the signal).
[[noreturn]] void EndAsTheHeldInterruptAsked();
