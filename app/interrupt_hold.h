// Holding back console interrupts (Ctrl+C, Ctrl+Break, a console that
// closes; on Linux every asynchronous signal whose default action ends the
// process) while the device is being written, so that the flash is never
// left half-written.
#pragma once

// From now on an interrupt is noted and the run goes on.
void HoldInterrupts();
// True when an interrupt came while they were held.
bool InterruptWasHeld();
// Ends the hold when no interrupt came; interrupts act at once again.
void ReleaseInterrupts();
// After an interrupt that was held: says so on the console and ends the
// process as the interrupt asked.
[[noreturn]] void EndHeldInterrupt();
