// The Linux program's mutex waits: a wait without a time limit takes the
// lock without reading a clock, one with a limit still gives up in time,
// and the lock is re-entrant for its owner and held against other threads.
// The program's clock reads are counted by wrapping clock_gettime at link
// time.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows_api.h"

namespace {

std::atomic<int> g_clockReads{0};

}  // namespace

extern "C" int __real_clock_gettime(clockid_t clock, timespec* now);
extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* now) {
  ++g_clockReads;
  return __real_clock_gettime(clock, now);
}

namespace {

struct Mutex {
  HANDLE handle = CreateMutexA(nullptr, FALSE, nullptr);
  ~Mutex() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

TEST(LinuxMutexWait, AWaitWithoutLimitTakesTheLockWithoutReadingAClock) {
  Mutex mutex;
  ASSERT_NE(mutex.handle, nullptr);
  g_clockReads = 0;
  for (int i = 0; i < 36; ++i) {
    ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(mutex.handle));
  }
  EXPECT_EQ(g_clockReads.load(), 0);
}

TEST(LinuxMutexWait, AWaitWithALimitGivesUpWhileAnotherThreadHoldsTheLock) {
  Mutex mutex;
  ASSERT_NE(mutex.handle, nullptr);
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_clockReads = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(mutex.handle, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_GT(g_clockReads.load(), 0);
  EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  done = true;
  holder.join();
  // Given back by its owner, the lock is free again, without a limit too.
  EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
}

TEST(LinuxMutexWait, AWaitWithoutLimitWaitsUntilTheOwnerGivesTheLockBack) {
  Mutex mutex;
  ASSERT_NE(mutex.handle, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);  // re-entrant
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
    taken = true;
    EXPECT_TRUE(ReleaseMutex(mutex.handle));
  });
  ASSERT_TRUE(ReleaseMutex(mutex.handle));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken.load());  // still held once
  ASSERT_TRUE(ReleaseMutex(mutex.handle));
  waiter.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
