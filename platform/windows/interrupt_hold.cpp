// The Windows side of the interrupt hold: a console control handler. It is
// called on a thread of its own, so it only reads and writes lock-free
// atomics (module-level: the handler has no context of its own). Over the
// emulated Windows it is called in a signal handler, which asks the same.
// A process started with Ctrl+C ignored (the flag that a new process group
// and SetConsoleCtrlHandler(NULL, TRUE) set, and children inherit) gets no
// call for Ctrl+C, so Ctrl+C is never held and stays ignored; over the
// emulated Windows a signal ignored at the handler's install is left
// ignored the same way.
#include "platform/interrupt_hold.h"

#include <atomic>

#include "win32/windows_api.h"

namespace {

constexpr DWORD kNoEvent = 0xFFFFFFFFu;
constexpr DWORD kClosePollMs = 50;

// What the handler reads: module-level, since the handler has no context
// of its own. Lock-free atomics, since it runs on a thread of its own.
std::atomic<bool> g_holding{false};
std::atomic<DWORD> g_heldEvent{kNoEvent};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<DWORD>::is_always_lock_free,
              "the handler runs in signal handlers");

BOOL WINAPI HoldBack(DWORD ctrlType) {
  if (!g_holding.load()) return FALSE;  // the next handler acts: by default, the process ends
  DWORD none = kNoEvent;
  g_heldEvent.compare_exchange_strong(none, ctrlType);
  // Windows ends the process as soon as the handler of a close, logoff or
  // shutdown returns, so that handler waits until the device is safe (or
  // until Windows' own time limit ends the process anyway).
  if (ctrlType != CTRL_C_EVENT && ctrlType != CTRL_BREAK_EVENT) {
    while (g_holding.load()) Sleep(kClosePollMs);
  }
  return TRUE;
}

}  // namespace

// The holders, counted under a lock of one flag (the runtime of the Windows
// build has no mutex type), so that the handler is added by the first and
// removed by the last.
struct InterruptHold::State {
  std::atomic_flag changing = ATOMIC_FLAG_INIT;
  int holders = 0;

  // Held for a few calls only; a pause here would show in the emulated
  // machine's log of pauses.
  void Lock() {
    while (changing.test_and_set(std::memory_order_acquire)) {
    }
  }
  void Unlock() { changing.clear(std::memory_order_release); }
};

InterruptHold::InterruptHold() : state_(new State) {}

InterruptHold::~InterruptHold() { delete state_; }

void InterruptHold::Start() {
  state_->Lock();
  if (state_->holders++ == 0) {
    g_heldEvent.store(kNoEvent);
    g_holding.store(true);
    // Without the handler interrupts act as before; the run goes on either way.
    SetConsoleCtrlHandler(HoldBack, TRUE);
  }
  state_->Unlock();
}

bool InterruptHold::InterruptCame() { return g_heldEvent.load() != kNoEvent; }

void InterruptHold::Stop() {
  state_->Lock();
  if (state_->holders > 0 && --state_->holders == 0) {
    g_holding.store(false);
    SetConsoleCtrlHandler(HoldBack, FALSE);
  }
  state_->Unlock();
}

void InterruptHold::EndAsTheInterruptAsked() {
  state_->Lock();
  state_->holders = 0;
  g_holding.store(false);
  SetConsoleCtrlHandler(HoldBack, FALSE);
  g_heldEvent.store(kNoEvent);  // taken: nothing is held any more
  state_->Unlock();
  // What Windows' default handler does for Ctrl+C and Ctrl+Break.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::string HeldInterruptNames() {
  return "Ctrl+C, Ctrl+Break; closing the console only for the few seconds Windows allows";
}
