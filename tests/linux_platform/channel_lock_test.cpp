// The POSIX side's channel lock: a wait takes the lock without reading a
// clock, the lock is re-entrant for its owner and held against other
// threads until its owner gives it back as often as it took it, and only
// the owner can give it back. The program's clock reads are counted by
// wrapping clock_gettime at link time.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/channel_lock.h"

namespace {

std::atomic<int> g_clockReads{0};

}  // namespace

extern "C" int __real_clock_gettime(clockid_t clock, timespec* now);
extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* now) {
  ++g_clockReads;
  return __real_clock_gettime(clock, now);
}

namespace {

struct Lock {
  ChannelLock* lock = CreateChannelLock();
  ~Lock() {
    if (lock != nullptr) DestroyChannelLock(lock);
  }
};

TEST(PosixChannelLock, AWaitTakesTheLockWithoutReadingAClock) {
  Lock lock;
  ASSERT_NE(lock.lock, nullptr);
  g_clockReads = 0;
  for (int i = 0; i < 36; ++i) {
    ASSERT_TRUE(TakeChannelLock(lock.lock));
    ASSERT_TRUE(GiveBackChannelLock(lock.lock));
  }
  EXPECT_EQ(g_clockReads.load(), 0);
}

TEST(PosixChannelLock, AWaitLastsUntilTheOwnerGivesTheLockBackAsOftenAsItTookIt) {
  Lock lock;
  ASSERT_NE(lock.lock, nullptr);
  ASSERT_TRUE(TakeChannelLock(lock.lock));
  ASSERT_TRUE(TakeChannelLock(lock.lock));  // re-entrant
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_TRUE(TakeChannelLock(lock.lock));
    taken = true;
    EXPECT_TRUE(GiveBackChannelLock(lock.lock));
  });
  ASSERT_TRUE(GiveBackChannelLock(lock.lock));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken.load());  // still held once
  ASSERT_TRUE(GiveBackChannelLock(lock.lock));
  waiter.join();
  EXPECT_TRUE(taken.load());
}

TEST(PosixChannelLock, OnlyTheOwnerGivesTheLockBack) {
  Lock lock;
  ASSERT_NE(lock.lock, nullptr);
  EXPECT_FALSE(GiveBackChannelLock(lock.lock));  // held by nobody
  ASSERT_TRUE(TakeChannelLock(lock.lock));
  std::thread other([&] { EXPECT_FALSE(GiveBackChannelLock(lock.lock)); });
  other.join();
  EXPECT_TRUE(GiveBackChannelLock(lock.lock));
  EXPECT_FALSE(GiveBackChannelLock(lock.lock));  // given back as often as taken
}

}  // namespace
