// The system under the Win32 expectations. Built for Windows they run on the
// real one (Wine under CTest); elsewhere on a fresh emulated NT-family
// machine with no drives, which is what Wine's machine looks like to the
// updater. The same expectations hold on both.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include "emulator/machine.h"
#endif

namespace tk930s_test {

// True where no product can be reached and dialogs return at once: the
// emulated machine, and Wine (its tests run without a display). On a real
// Windows machine the cases that scan the drives or show a dialog are
// skipped, so that the test program neither touches a connected product
// nor waits for a click.
bool Unattended();

// True under Wine.
bool OnWine();

// An expectation that Windows documents and Wine does not meet (as Wine's own
// tests mark with todo_wine): checked as usual on the emulated machine and on
// Windows; under Wine it must still fail, so that the day Wine agrees the mark
// is noticed and removed. reason says how Wine differs.
#define EXPECT_TODO_WINE(condition, reason)                                          \
  do {                                                                               \
    if (::tk930s_test::OnWine()) {                                                   \
      EXPECT_FALSE(condition) << "known to differ on Wine (" << (reason)             \
                              << "), but Wine now agrees: remove the mark";          \
    } else {                                                                         \
      EXPECT_TRUE(condition) << #condition;                                          \
    }                                                                                \
  } while (0)

// Registry keys a test makes under HKEY_LOCAL_MACHINE\Software\TK930S-Portable
// (with RegCreateKeyExA on Windows, in the emulated registry elsewhere),
// removed with everything below them at the end.
class TestRegistry {
 public:
  TestRegistry() = default;
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  static constexpr const char* kRoot = "Software\\TK930S-Portable";
  // Sets a value of subKey (below kRoot), creating the keys on the way.
  void Set(const std::string& subKey, const std::string& name, unsigned long type,
           const std::string& bytes);

 private:
  std::vector<std::string> made_;  // subkeys, in the order they were first set
};

// Every test starts on its own system state; on the emulated machine a
// test must also give back every handle and allocation it took.
class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override;

#ifndef _WIN32
  emu::Machine machine_;
  emu::MachineScope scope_{machine_};
#endif
};

}  // namespace tk930s_test
