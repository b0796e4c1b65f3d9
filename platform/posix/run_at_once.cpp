// The POSIX side of running jobs at once: a thread for each, all of them
// with the interrupt signals blocked, so that the calling thread alone takes
// them (sigtimedwait) and hands each to the interrupt hold: held while any
// job holds interrupts, ending the process at once while none does.
#include "platform/run_at_once.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/interrupt_hold_taking.h"

void RunAtOnce(const std::vector<std::function<void()>>& jobs, InterruptHold& hold) {
  if (jobs.size() == 1) {
    jobs.front()();
    return;
  }
  // One the process ignores stays unblocked: the kernel drops it as before.
  const sigset_t signals = posix_platform::InterruptSignalsNotIgnored();
  sigset_t before;
  // The threads started now inherit the mask: no job's thread takes one.
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  // A signal the parent had blocked before is not the hold's to take.
  sigset_t taken = signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&before, signal) == 1) sigdelset(&taken, signal);
  }
  std::atomic<std::size_t> running{jobs.size()};
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (const std::function<void()>& job : jobs) {
    threads.emplace_back([&job, &running] {
      job();
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) {
    const timespec wait = {0, 20 * 1000 * 1000};
    const int signal = sigtimedwait(&taken, nullptr, &wait);
    if (signal > 0) posix_platform::TakeInterruptIntoHold(hold, signal);
  }
  for (std::thread& thread : threads) thread.join();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
