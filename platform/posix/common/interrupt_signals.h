// Interrupt handlers over POSIX signals, the output signals ignored, and
// ending the process: the emulated Windows' console control handlers are
// built on the handlers; the POSIX side's interrupt hold blocks the same set
// of signals and ends the process by one of them.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

namespace posix_platform {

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

// The interrupt signals (every asynchronous signal whose default action
// ends the process, SIGPIPE and SIGXFSZ aside) that the process does not
// ignore now: those the hold blocks and the handlers are offered. One it
// ignores (it was started so: nohup, or SIGINT and SIGQUIT in a shell's
// background job) is left as it is, never held, so that the kernel drops it.
sigset_t InterruptSignalsNotIgnored();

// The names of all the interrupt signals, as --help lists them: "SIGHUP,
// SIGINT, ..., SIGRTMIN to SIGRTMAX".
std::string InterruptSignalNames();

// Ends the process by signal: its default action restored and the signal
// unblocked and raised. Returns only when it does not end the process.
void EndBySignal(int signal);

// Ignores SIGPIPE and SIGXFSZ from now on: a write to a pipe nobody reads
// any more, or past the file size limit, then fails (EPIPE, EFBIG) as a
// failed write does on Windows, instead of ending the process. Call it
// first thing, before anything is written.
void IgnoreOutputSignals();

// Flushes the standard streams and ends the process with the low byte of
// status; with byTakenSignal after a handler took a signal, ends by that
// signal instead.
[[noreturn]] void EndProcess(uint32_t status, bool byTakenSignal);

}  // namespace posix_platform
