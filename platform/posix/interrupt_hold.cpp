// The POSIX side of the interrupt hold: while the device is written, the
// signals that would end the process are blocked, so that one that comes
// stays pending and acts on nothing. The hold asks the kernel what is
// pending, and after an interrupt ends the process by that signal once the
// device is safe. A hold and its end are one system call each, where a
// handler would have to be installed signal by signal.
//
// A signal counts when the hold itself blocked it: one that was blocked
// before the hold (by the parent) is pending with or without the hold. A
// signal the process ignores (it was started so: nohup, or SIGINT and
// SIGQUIT in a shell's background job) is not blocked: the kernel drops it
// as it comes, during the hold as before and after it, so it neither
// counts nor ends the process, and the run ends as it would have without
// it. Of several that came, the process ends by the lowest-numbered, the
// one the kernel would deliver first.
#include "platform/interrupt_hold.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/interrupt_hold_taking.h"

namespace {

// The status a process ends with when it cannot end by the held signal: the
// low byte of the status of a Windows program ended by Ctrl+C.
constexpr uint32_t kInterruptedStatus = 0x3A;

}  // namespace

struct InterruptHold::State {
  std::mutex mutex;
  int holders = 0;
  bool blocked = false;        // the hold blocked the signals
  sigset_t held;               // those it blocked: the signals not ignored
  sigset_t maskBefore;         // the signal mask from before the hold
  bool cameWhileHeld = false;  // kept after the hold, until the next one
  int takenSignal = 0;  // one a thread took out of the pending set while held

  // The lowest-numbered signal that the hold blocked and that is pending, or 0.
  int HeldSignal() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&held, signal) == 1 && sigismember(&pending, signal) == 1 &&
          sigismember(&maskBefore, signal) != 1) {
        return signal;
      }
    }
    return 0;
  }

  bool NoteHeldSignal() {
    if (blocked && !cameWhileHeld) cameWhileHeld = HeldSignal() != 0;
    return cameWhileHeld || takenSignal != 0;
  }
};

InterruptHold::InterruptHold() : state_(new State) {
  sigemptyset(&state_->held);
  sigemptyset(&state_->maskBefore);
}

InterruptHold::~InterruptHold() { delete state_; }

void InterruptHold::Start() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->holders++ > 0) return;
  state_->cameWhileHeld = false;
  state_->takenSignal = 0;
  // Without the block interrupts act as before; the run goes on either way.
  state_->held = posix_platform::InterruptSignalsNotIgnored();
  state_->blocked = sigprocmask(SIG_BLOCK, &state_->held, &state_->maskBefore) == 0;
}

bool InterruptHold::InterruptCame() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->NoteHeldSignal();
}

void InterruptHold::Stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->holders == 0 || --state_->holders > 0) return;
  (void)state_->NoteHeldSignal();
  if (!state_->blocked) return;
  state_->blocked = false;
  // A signal still pending acts now, as one that came just after the hold.
  sigprocmask(SIG_SETMASK, &state_->maskBefore, nullptr);
}

void InterruptHold::EndAsTheInterruptAsked() {
  int signal = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    signal = state_->takenSignal != 0 ? state_->takenSignal
             : state_->blocked       ? state_->HeldSignal()
                                     : 0;
    state_->blocked = false;
    state_->holders = 0;
    state_->cameWhileHeld = false;  // taken: nothing is held any more
  }
  if (signal != 0) {
    std::fflush(nullptr);
    posix_platform::EndBySignal(signal);
  }
  posix_platform::EndProcess(kInterruptedStatus);
}

std::string HeldInterruptNames() { return posix_platform::InterruptSignalNames(); }

namespace posix_platform {

void TakeInterruptIntoHold(InterruptHold& hold, int signal) {
  if (posix_platform::SignalIgnored(signal)) return;
  InterruptHold::State& state = *hold.StateForTheSide();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.holders > 0) {
      if (state.takenSignal == 0) state.takenSignal = signal;
      return;
    }
  }
  std::fflush(nullptr);
  EndBySignal(signal);
}

}  // namespace posix_platform
