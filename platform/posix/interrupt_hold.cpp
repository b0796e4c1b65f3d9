// The POSIX side of the interrupt hold: one interrupt handler over the
// signals. It runs in a signal handler, so it only reads and writes
// lock-free atomics.
#include "platform/interrupt_hold.h"

#include <atomic>

#include "platform/posix/interrupt_signals.h"

namespace {

using posix_platform::InterruptKind;

constexpr int kNoInterrupt = 0;
// The status a process ends with when it cannot end by the held signal: the
// low byte of the status of a Windows program ended by Ctrl+C.
constexpr uint32_t kInterruptedStatus = 0x3A;

std::atomic<bool> g_holding{false};
// The handler stays registered from the first hold to the end of the
// process: outside a hold it takes nothing, so every signal acts as it
// would without it, and a run's holds after the first change no signal
// disposition (each change is one system call per signal).
bool g_registered = false;
std::atomic<int> g_held{kNoInterrupt};  // 1 + the InterruptKind held first

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler runs in signal handlers");

bool HoldBack(InterruptKind kind, uintptr_t) {
  if (!g_holding.load()) return false;  // the signal acts as it would without the hold
  int none = kNoInterrupt;
  g_held.compare_exchange_strong(none, 1 + static_cast<int>(kind));
  return true;
}

constexpr posix_platform::InterruptHandler kHoldBack{HoldBack, 0};

}  // namespace

void StartHoldingInterrupts() {
  if (g_holding.load()) return;
  g_held.store(kNoInterrupt);
  g_holding.store(true);
  // Without the handler interrupts act as before; the run goes on either way.
  if (!g_registered) {
    g_registered = posix_platform::AddInterruptHandler(kHoldBack) == posix_platform::HandlerChange::Done;
  }
}

bool InterruptCameWhileHeld() { return g_held.load() != kNoInterrupt; }

void StopHoldingInterrupts() { g_holding.store(false); }

void EndAsTheHeldInterruptAsked() {
  g_holding.store(false);
  if (g_registered) (void)posix_platform::RemoveInterruptHandler(kHoldBack);
  g_registered = false;
  g_held.store(kNoInterrupt);  // taken: nothing is held any more
  posix_platform::EndProcess(kInterruptedStatus, true);
}
