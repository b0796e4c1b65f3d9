// The POSIX side of running jobs at once: a thread for each, all of them
// with the interrupt signals blocked, so that the calling thread alone takes
// them (sigtimedwait) and hands each to the interrupt hold: held while any
// job holds interrupts, ending the process at once while none does. The
// last job to end wakes the calling thread with a signal of its own.
#include "platform/run_at_once.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/interrupt_hold_taking.h"

namespace {

// The signal the last job to end sends the calling thread, so that its wait
// ends then: one whose default action is to be ignored, never an interrupt.
constexpr int kJobsEnded = SIGURG;

}  // namespace

void RunAtOnce(const std::vector<std::function<void()>>& jobs, InterruptHold& hold) {
  if (jobs.size() == 1) {
    jobs.front()();
    return;
  }
  // One the process ignores stays unblocked: the kernel drops it as before.
  sigset_t signals = posix_platform::InterruptSignalsNotIgnored();
  sigaddset(&signals, kJobsEnded);
  sigset_t before;
  // The threads started now inherit the mask: no job's thread takes one.
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  // A signal the parent had blocked before is not the hold's to take.
  sigset_t waited = signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&before, signal) == 1 && signal != kJobsEnded) sigdelset(&waited, signal);
  }
  const pthread_t caller = pthread_self();
  std::atomic<std::size_t> running{jobs.size()};
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (const std::function<void()>& job : jobs) {
    threads.emplace_back([&job, &running, caller] {
      job();
      if (running.fetch_sub(1) == 1) pthread_kill(caller, kJobsEnded);
    });
  }
  // The last job's signal stays pending until it is waited for, so the
  // wait cannot miss it; the time limit only keeps the loop from relying
  // on it alone.
  while (running.load() > 0) {
    const timespec wait = {1, 0};
    const int signal = sigtimedwait(&waited, nullptr, &wait);
    if (signal > 0 && signal != kJobsEnded) posix_platform::TakeInterruptIntoHold(hold, signal);
  }
  for (std::thread& thread : threads) thread.join();
  // Taken before the mask is put back, so that it is not left pending.
  const timespec none = {0, 0};
  sigset_t ended;
  sigemptyset(&ended);
  sigaddset(&ended, kJobsEnded);
  while (sigtimedwait(&ended, nullptr, &none) == kJobsEnded) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
