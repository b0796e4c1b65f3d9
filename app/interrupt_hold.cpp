// Holding back interrupts while the device is written, over the OS
// interface's interrupt hold, and the console line said when one was held.
#include "app/interrupt_hold.h"

#include <cstdio>

#include "app/console.h"
#include "platform/interrupt_hold.h"

void HoldInterrupts() { StartHoldingInterrupts(); }

bool InterruptWasHeld() { return InterruptCameWhileHeld(); }

void ReleaseInterrupts() { StopHoldingInterrupts(); }

void EndHeldInterrupt() {
  ConsoleWrite("The interrupt was held back until the device was safe.\n");
  ConsoleFlush();
  EndAsTheHeldInterruptAsked();
}
