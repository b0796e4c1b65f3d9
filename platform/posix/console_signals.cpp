// Console control handlers over POSIX signals, and ending the process,
// shared by both Linux platforms.
//
// SIGINT, SIGTERM and SIGHUP arrive as CTRL_C_EVENT, SIGQUIT (the terminal's
// Ctrl+\) as CTRL_BREAK_EVENT. The handlers run in the signal handler, most
// recently added first; the first that returns TRUE takes the signal. When
// none does, the signal's default action ends the process, as Windows' own
// handler ends it for Ctrl+C. A process that then ends with
// STATUS_CONTROL_C_EXIT ends by the first signal a handler took, so that the
// shell sees the signal it sent.
#include "platform/posix/console_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace posix_platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kMaxHandlers = 16;

// Changed only with the signals blocked, so a signal never sees a list half
// changed.
PHANDLER_ROUTINE g_handlers[kMaxHandlers];
volatile sig_atomic_t g_handlerCount = 0;
volatile sig_atomic_t g_takenSignal = 0;  // the first signal a handler took
struct sigaction g_previous[kSignalCount];

sigset_t ConsoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

void OnSignal(int signal) {
  const DWORD type = signal == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  for (sig_atomic_t i = g_handlerCount; i-- > 0;) {
    if (g_handlers[i](type)) {
      if (g_takenSignal == 0) g_takenSignal = signal;
      return;
    }
  }
  // A signal the process ignored before (nohup) stays ignored.
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal && g_previous[i].sa_handler == SIG_IGN) return;
  }
  EndBySignal(signal);
}

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  action.sa_mask = ConsoleSignals();
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

void Uninstall() {
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace

DWORD ChangeConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  // A null handler (ignore Ctrl+C) is not offered: the updater never asks.
  if (handler == nullptr) return ERROR_INVALID_PARAMETER;
  const sigset_t set = ConsoleSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  DWORD error = 0;
  if (add) {
    if (g_handlerCount == static_cast<sig_atomic_t>(kMaxHandlers)) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      if (g_handlerCount == 0) {
        g_takenSignal = 0;
        Install();
      }
      g_handlers[g_handlerCount] = handler;
      g_handlerCount = g_handlerCount + 1;
    }
  } else {
    // The most recently added registration of that handler goes.
    sig_atomic_t at = g_handlerCount;
    while (at > 0 && g_handlers[at - 1] != handler) --at;
    if (at == 0) {
      error = ERROR_INVALID_PARAMETER;
    } else {
      for (sig_atomic_t i = at; i < g_handlerCount; ++i) g_handlers[i - 1] = g_handlers[i];
      g_handlerCount = g_handlerCount - 1;
      if (g_handlerCount == 0) Uninstall();
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void EndProcess(UINT exitCode) {
  std::fflush(nullptr);
  if (exitCode == STATUS_CONTROL_C_EXIT && g_takenSignal != 0) EndBySignal(g_takenSignal);
  std::_Exit(static_cast<int>(exitCode & 0xFF));
}

}  // namespace posix_platform
