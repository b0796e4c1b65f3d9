// The Windows side of running jobs at once: a thread for each, waited for
// in turn. The console control handler runs on a thread of its own, so the
// interrupt hold needs nothing here.
#include "platform/run_at_once.h"

#include "win32/windows_api.h"

namespace {

DWORD WINAPI RunJob(LPVOID job) {
  (*static_cast<const std::function<void()>*>(job))();
  return 0;
}

}  // namespace

void RunAtOnce(const std::vector<std::function<void()>>& jobs, InterruptHold&) {
  if (jobs.size() == 1) {
    jobs.front()();
    return;
  }
  std::vector<HANDLE> threads;
  for (const std::function<void()>& job : jobs) {
    HANDLE thread = CreateThread(nullptr, 0, RunJob,
                                 const_cast<void*>(static_cast<const void*>(&job)), 0, nullptr);
    if (thread != nullptr) {
      threads.push_back(thread);
    } else {
      job();  // no thread to be had: this job runs here, in its turn
    }
  }
  for (HANDLE thread : threads) {
    (void)WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}
