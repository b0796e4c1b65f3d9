// The signals that interrupt a run on POSIX, the output signals ignored, and
// ending the process: the POSIX side's interrupt hold blocks the interrupt
// signals and ends the process by one of them; the emulated Windows'
// console control handlers are offered the same signals.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace posix_platform {

// The interrupt signals: every asynchronous signal whose default action ends
// the process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, the
// real-time signals, ...), in number order. Not the fault signals that the
// program raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS: a handler that returned from one would run the faulting code
// again), nor SIGPIPE and SIGXFSZ (ignored for the whole run).
std::vector<int> InterruptSignalNumbers();

// Whether the process ignores the signal now (SIG_IGN).
bool SignalIgnored(int signal);

// The interrupt signals that the process does not ignore now: those the
// hold blocks and the handlers are offered. One it ignores (it was started
// so: nohup, or SIGINT and SIGQUIT in a shell's background job) is left as
// it is, never held, so that the kernel drops it.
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
// status.
[[noreturn]] void EndProcess(uint32_t status);

}  // namespace posix_platform
