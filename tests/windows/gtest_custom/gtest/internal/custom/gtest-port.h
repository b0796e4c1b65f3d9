// GoogleTest's customisation point, for the cross compiler's win32 thread
// model, which has no std::mutex or std::condition_variable. GoogleTest
// uses them only in Notification (to start its own test threads), so this
// provides that class over an atomic flag; everything else keeps
// GoogleTest's own Win32 primitives.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { __atomic_store_n(&notified_, true, __ATOMIC_RELEASE); }

  void WaitForNotification() {
    while (!__atomic_load_n(&notified_, __ATOMIC_ACQUIRE)) __builtin_ia32_pause();
  }

 private:
  bool notified_;
};

}  // namespace internal
}  // namespace testing
