// The platform test asks the system once per process and keeps the answer.
#include <gtest/gtest.h>

#include "emulator/machine.h"
#include "scsi/ScsiSupport.h"

namespace {

// Runs IsWindowsNT on emulated machines and counts their GetVersionExA calls, which tells an
// answer fetched from the system from one taken out of the cache. The cache belongs to the
// process, so the fixture clears it before and after each test; otherwise a result would depend on
// the order of the tests. A MachineScope makes its machine the one that is asked until the scope
// ends.
class IsWindowsNTTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWindowsNTCacheForTests(); }
  void TearDown() override { ResetWindowsNTCacheForTests(); }
  static uint64_t Asked(const emu::Machine& m) { return m.faults.Calls(emu::Api::GetVersionExA); }
};

TEST_F(IsWindowsNTTest, AnswersByPlatformAndAsksOnce) {
  struct Case {
    bool win9x;
    int answer;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.win9x ? "9x" : "NT");
    // SetUp clears the cache once per test, so without this the 9x case would get the 1 kept from
    // the NT case.
    ResetWindowsNTCacheForTests();
    emu::Machine machine;
    if (c.win9x) machine.SetWin9x();
    emu::MachineScope scope(machine);
    EXPECT_EQ(IsWindowsNT(), c.answer);
    EXPECT_EQ(Asked(machine), 1u);
    EXPECT_EQ(IsWindowsNT(), c.answer);
    EXPECT_EQ(IsWindowsNT(), c.answer);
    EXPECT_EQ(Asked(machine), 1u) << "later calls use the cached answer";
  }
}

TEST_F(IsWindowsNTTest, CachedAnswerOutlivesTheSystemItCameFrom) {
  emu::Machine nt;
  {
    emu::MachineScope scope(nt);
    ASSERT_EQ(IsWindowsNT(), 1);
  }
  emu::Machine win9x;
  win9x.SetWin9x();
  emu::MachineScope scope(win9x);
  EXPECT_EQ(IsWindowsNT(), 1);
  EXPECT_EQ(Asked(win9x), 0u);
}

TEST_F(IsWindowsNTTest, AsksASecondTimeAfterAFailure) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  // Call 1 fails and call 2 succeeds, both within the first IsWindowsNT.
  machine.faults.Fail(emu::Api::GetVersionExA, 1);
  EXPECT_EQ(IsWindowsNT(), 1);
  EXPECT_EQ(Asked(machine), 2u);
  EXPECT_EQ(IsWindowsNT(), 1);
  EXPECT_EQ(Asked(machine), 2u);
}

TEST_F(IsWindowsNTTest, TwoFailuresMeanNotNTAndAreCached) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  machine.faults.Fail(emu::Api::GetVersionExA, 1, 2);
  EXPECT_EQ(IsWindowsNT(), 0);
  EXPECT_EQ(Asked(machine), 2u);
  EXPECT_EQ(IsWindowsNT(), 0);
  EXPECT_EQ(Asked(machine), 2u) << "the failed answer is kept like any other";
}

}  // namespace
