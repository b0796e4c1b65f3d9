// The emulated Windows' console control handlers over POSIX signals: the
// handlers that SetConsoleCtrlHandler adds are offered the interrupt
// signals, and a process that ends with Ctrl+C's status ends by the signal
// one of them took.
#pragma once

#include <cstdint>

namespace emu {

// What a signal stands for: SIGQUIT (the terminal's Ctrl+\) is a break,
// every other signal offered to the handlers an interrupt.
enum class InterruptKind { Interrupt, Break };

// A handler, called in the signal handler with the context it was added
// with. True when it takes the signal.
struct InterruptHandler {
  bool (*take)(InterruptKind kind, uintptr_t context);
  uintptr_t context;
};

enum class HandlerChange {
  Done,
  NotAdded,  // a handler without a function, or one removed that was not added
  Full,      // the list of handlers is full
};

// Adds a handler; the most recently added is asked first. The first one
// added installs the signal handler for every interrupt signal that is not
// ignored then; the last one removed puts back what was there before.
HandlerChange AddInterruptHandler(InterruptHandler handler);
// Removes the most recently added registration of handler (the same
// function and context).
HandlerChange RemoveInterruptHandler(InterruptHandler handler);

// Ends the process by the first signal a handler took since the first
// handler was added; returns when none did.
void EndByTakenSignal();

}  // namespace emu
