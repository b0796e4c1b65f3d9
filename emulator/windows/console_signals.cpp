// Console control handlers over POSIX signals.
//
// The handlers run in the signal handler, most recently added first; the
// first that returns true takes the signal. When none does, the signal's
// default action ends the process, as Windows' own handler ends it for
// Ctrl+C. A process that then ends with Ctrl+C's status ends by the first
// signal a handler took, so that the shell sees the signal it sent. A
// signal the process ignored when the first handler was added (nohup;
// SIGINT and SIGQUIT in a shell's background job) is left ignored: no
// handler is installed for it, so it reaches none and the kernel drops it,
// as Ctrl+C reaches no handler in a Windows process started with Ctrl+C
// ignored.
#include "emulator/windows/console_signals.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/posix/common/interrupt_signals.h"

namespace emu {

namespace {

constexpr int kMaxHandlers = 16;

// What the signal handler reads, in whichever thread the signal lands: the
// first g_handlerCount entries of g_handlers, each written before the count
// that takes it in is stored (release), and the first signal a handler took.
// Lock-free atomics, so the handler may read and write them.
InterruptHandler g_handlers[kMaxHandlers];
std::atomic<int> g_handlerCount{0};
std::atomic<int> g_takenSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// The signals installed and what each had before; changed by one thread at
// a time (g_changes), never by the signal handler.
struct InstalledSignal {
  int number;
  struct sigaction previous;
};
std::mutex g_changes;
std::vector<InstalledSignal> g_installed;

void OnSignal(int signal) {
  const InterruptKind kind = signal == SIGQUIT ? InterruptKind::Break : InterruptKind::Interrupt;
  for (int i = g_handlerCount.load(std::memory_order_acquire); i-- > 0;) {
    if (g_handlers[i].take(kind, g_handlers[i].context)) {
      int none = 0;
      g_takenSignal.compare_exchange_strong(none, signal);
      return;
    }
  }
  posix_platform::EndBySignal(signal);
}

sigset_t SetOf(const std::vector<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  return set;
}

// An ignored signal stays ignored: looked at first, so that it is never
// installed, not even for a moment in which another thread could get it.
void Install(const std::vector<int>& signals) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  action.sa_mask = SetOf(signals);
  for (int signal : signals) {
    InstalledSignal installed{signal, {}};
    if (sigaction(signal, nullptr, &installed.previous) != 0) continue;
    if ((installed.previous.sa_flags & SA_SIGINFO) == 0 && installed.previous.sa_handler == SIG_IGN) {
      continue;
    }
    if (sigaction(signal, &action, nullptr) == 0) g_installed.push_back(installed);
  }
}

void Uninstall() {
  for (const InstalledSignal& installed : g_installed) {
    sigaction(installed.number, &installed.previous, nullptr);
  }
  g_installed.clear();
}

bool SameHandler(const InterruptHandler& a, const InterruptHandler& b) {
  return a.take == b.take && a.context == b.context;
}

// The signals are blocked in this thread while the list changes; a signal
// that lands in another thread meanwhile sees the list as it was or as it
// is after the change: a new handler is in the list before the signal
// handler is installed, and the last one leaves it before the signal
// handler is taken away, so that no signal finds the handler installed and
// the list empty. (A handler removed from the middle moves the later ones
// down; a signal in another thread at that moment may be offered to one of
// them twice.)
HandlerChange ChangeHandlers(InterruptHandler handler, bool add) {
  if (handler.take == nullptr) return HandlerChange::NotAdded;
  std::lock_guard<std::mutex> lock(g_changes);
  const std::vector<int> signals = posix_platform::InterruptSignalNumbers();
  const sigset_t set = SetOf(signals);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  HandlerChange change = HandlerChange::Done;
  const int count = g_handlerCount.load(std::memory_order_relaxed);
  if (add) {
    if (count == kMaxHandlers) {
      change = HandlerChange::Full;
    } else {
      g_handlers[count] = handler;
      g_handlerCount.store(count + 1, std::memory_order_release);
      if (count == 0) {
        g_takenSignal.store(0);
        Install(signals);
      }
    }
  } else {
    // The most recently added registration of that handler goes.
    int at = count;
    while (at > 0 && !SameHandler(g_handlers[at - 1], handler)) --at;
    if (at == 0) {
      change = HandlerChange::NotAdded;
    } else {
      for (int i = at; i < count; ++i) g_handlers[i - 1] = g_handlers[i];
      g_handlerCount.store(count - 1, std::memory_order_release);
      if (count == 1) Uninstall();
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return change;
}

}  // namespace

HandlerChange AddInterruptHandler(InterruptHandler handler) { return ChangeHandlers(handler, true); }

HandlerChange RemoveInterruptHandler(InterruptHandler handler) {
  return ChangeHandlers(handler, false);
}

void EndByTakenSignal() {
  const int taken = g_takenSignal.load();
  if (taken != 0) {
    std::fflush(nullptr);
    posix_platform::EndBySignal(taken);
  }
}

}  // namespace emu
