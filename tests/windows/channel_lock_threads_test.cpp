// The channel lock over a real mutex with a second thread: a held
// DeviceChannel::LockGuard keeps other threads out, and a wait that finds
// the mutex abandoned grants the guard nothing, so the guard gives nothing
// back.
#include <windows.h>

#include <gtest/gtest.h>

#include "bridge/device_channel.h"

namespace {

// The Windows side's channel lock is the mutex object's handle.
ChannelLock* AsChannelLock(HANDLE mutex) { return static_cast<ChannelLock*>(mutex); }

struct Probe {
  HANDLE mutex;
  DWORD timeoutMs;
  DWORD waitResult;
  bool releaseAfter;
};

DWORD WINAPI WaitFromOtherThread(LPVOID argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->waitResult = WaitForSingleObject(probe->mutex, probe->timeoutMs);
  if (probe->waitResult == WAIT_OBJECT_0 && probe->releaseAfter) ReleaseMutex(probe->mutex);
  return 0;
}

// Runs the probe on a thread of its own and waits for that thread to end.
DWORD ProbeFromOtherThread(HANDLE mutex, bool releaseAfter) {
  Probe probe = {mutex, 0, WAIT_FAILED, releaseAfter};
  HANDLE thread = CreateThread(nullptr, 0, WaitFromOtherThread, &probe, 0, nullptr);
  if (thread == nullptr) return WAIT_FAILED;
  const DWORD joined = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  return joined == WAIT_OBJECT_0 ? probe.waitResult : WAIT_FAILED;
}

TEST(ChannelLockThreads, HeldGuardKeepsOtherThreadsOut) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  {
    DeviceChannel::LockGuard outer(AsChannelLock(mutex));
    ASSERT_TRUE(outer.Granted());
    {
      DeviceChannel::LockGuard inner(AsChannelLock(mutex));
      ASSERT_TRUE(inner.Granted());
    }
    EXPECT_EQ(ProbeFromOtherThread(mutex, true), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the outer hold is still there";
  }
  EXPECT_EQ(ProbeFromOtherThread(mutex, true), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(ChannelLockThreads, AbandonedMutexIsNotGrantedToTheGuard) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // The other thread takes the mutex and ends without giving it back.
  ASSERT_EQ(ProbeFromOtherThread(mutex, false), WAIT_OBJECT_0);
  {
    DeviceChannel::LockGuard guard(AsChannelLock(mutex));
    EXPECT_FALSE(guard.Granted());
  }
  // The system gave this thread the abandoned mutex; the guard left it held.
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(CloseHandle(mutex));
}

}  // namespace
