// Interrupt handlers over POSIX signals, and ending the process.
//
// Every asynchronous signal whose default action ends the process can be
// taken by a handler: SIGQUIT (the terminal's Ctrl+\) arrives as a break,
// each of the others (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, the
// real-time signals, ...) as an interrupt. The fault signals that the
// program raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) are not offered: a handler that returned from one would run the
// faulting code again. SIGPIPE and SIGXFSZ are not offered either: they are
// ignored for the whole run (IgnoreOutputSignals), so that a write nobody
// reads fails as it does on Windows. The handlers run in the signal
// handler, most recently added first; the first that returns true takes the
// signal. When none does, the signal's default action ends the process, as
// Windows' own handler ends it for Ctrl+C. A process that then ends by its
// taken signal (EndProcess) ends by the first signal a handler took, so
// that the shell sees the signal it sent. A signal the process ignored when
// the first handler was added (nohup; SIGINT and SIGQUIT in a shell's
// background job) is left ignored: no handler is installed for it, so it
// reaches none and the kernel drops it, as Ctrl+C reaches no handler in a
// Windows process started with Ctrl+C ignored.
#include "platform/posix/common/interrupt_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace posix_platform {

namespace {

constexpr size_t kMaxHandlers = 16;
constexpr size_t kMaxSignals = 64;

struct ConsoleSignal {
  int number = 0;
  struct sigaction previous {};
  bool installed = false;
};

// What the signal handler reads, in whichever thread the signal lands: the
// first g_handlerCount entries of g_handlers, each written before the count
// that takes it in is stored (release), and the first signal a handler took.
// Lock-free atomics, so the handler may read and write them.
InterruptHandler g_handlers[kMaxHandlers];
std::atomic<int> g_handlerCount{0};
std::atomic<int> g_takenSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// The rest is changed by one thread at a time (g_changes), never by the
// signal handler.
std::mutex g_changes;
ConsoleSignal g_signals[kMaxSignals];
size_t g_signalCount = 0;

// The ending signals below the real-time range, by name: the one list that
// the handlers, the hold and the names that --help prints are made from.
struct NamedSignal {
  int number;
  const char* name;
};
constexpr NamedSignal kEndingSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};
constexpr char kRealTimeNames[] = "SIGRTMIN to SIGRTMAX";

// The list is made at the first use, outside any signal handler: the
// real-time range is known only at run time. Called with g_changes held.
void ListConsoleSignals() {
  if (g_signalCount != 0) return;
  const auto add = [](int number) {
    if (g_signalCount < kMaxSignals) g_signals[g_signalCount++].number = number;
  };
  for (const NamedSignal& signal : kEndingSignals) add(signal.number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) add(number);
}

bool Ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Called with g_changes held.
sigset_t ConsoleSignals() {
  ListConsoleSignals();
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < g_signalCount; ++i) sigaddset(&set, g_signals[i].number);
  return set;
}

void OnSignal(int signal) {
  const InterruptKind kind = signal == SIGQUIT ? InterruptKind::Break : InterruptKind::Interrupt;
  for (int i = g_handlerCount.load(std::memory_order_acquire); i-- > 0;) {
    if (g_handlers[i].take(kind, g_handlers[i].context)) {
      int none = 0;
      g_takenSignal.compare_exchange_strong(none, signal);
      return;
    }
  }
  EndBySignal(signal);
}

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  action.sa_mask = ConsoleSignals();
  for (size_t i = 0; i < g_signalCount; ++i) {
    ConsoleSignal& signal = g_signals[i];
    // An ignored signal stays ignored: looked at first, so that it is never
    // installed, not even for a moment in which another thread could get it.
    signal.installed = sigaction(signal.number, nullptr, &signal.previous) == 0 &&
                       !Ignored(signal.previous) &&
                       sigaction(signal.number, &action, nullptr) == 0;
  }
}

void Uninstall() {
  for (size_t i = 0; i < g_signalCount; ++i) {
    ConsoleSignal& signal = g_signals[i];
    if (signal.installed) sigaction(signal.number, &signal.previous, nullptr);
    signal.installed = false;
  }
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
  const sigset_t set = ConsoleSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  HandlerChange change = HandlerChange::Done;
  const int count = g_handlerCount.load(std::memory_order_relaxed);
  if (add) {
    if (count == static_cast<int>(kMaxHandlers)) {
      change = HandlerChange::Full;
    } else {
      g_handlers[count] = handler;
      g_handlerCount.store(count + 1, std::memory_order_release);
      if (count == 0) {
        g_takenSignal.store(0);
        Install();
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

sigset_t InterruptSignalsNotIgnored() {
  std::lock_guard<std::mutex> lock(g_changes);
  sigset_t set = ConsoleSignals();
  for (size_t i = 0; i < g_signalCount; ++i) {
    struct sigaction now {};
    if (sigaction(g_signals[i].number, nullptr, &now) == 0 && Ignored(now)) {
      sigdelset(&set, g_signals[i].number);
    }
  }
  return set;
}

std::string InterruptSignalNames() {
  std::string names;
  for (const NamedSignal& signal : kEndingSignals) names.append(signal.name).append(", ");
  return names.append(kRealTimeNames);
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

HandlerChange AddInterruptHandler(InterruptHandler handler) { return ChangeHandlers(handler, true); }

HandlerChange RemoveInterruptHandler(InterruptHandler handler) {
  return ChangeHandlers(handler, false);
}

void IgnoreOutputSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void EndProcess(uint32_t status, bool byTakenSignal) {
  std::fflush(nullptr);
  const int taken = g_takenSignal.load();
  if (byTakenSignal && taken != 0) EndBySignal(taken);
  std::_Exit(static_cast<int>(status & 0xFF));
}

}  // namespace posix_platform
