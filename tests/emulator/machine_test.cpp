// The emulated kernel objects' own bookkeeping: allocations tracked, faults
// injected, waits on the virtual clock. How they behave as Windows documents
// is checked in tests/win32_expectations, on this platform and under Wine.
#include <gtest/gtest.h>

#include "emulator/machine.h"
#include "win32/windows_api.h"

namespace {

TEST(EmulatedKernel, VirtualAllocIsZeroedAndTracked) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 49, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 49; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_FALSE(machine.NothingOutstanding());
  EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), TRUE);
  EXPECT_TRUE(machine.NothingOutstanding());
  machine.faults.Fail(emu::Api::VirtualAlloc, 3);  // calls are counted from the start
  void* first = VirtualAlloc(nullptr, 8, MEM_COMMIT, PAGE_READWRITE);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 8, MEM_COMMIT, PAGE_READWRITE), nullptr);
  VirtualFree(first, 0, MEM_RELEASE);
}

TEST(EmulatedKernel, AutoResetEventIsConsumedByAWait) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  EXPECT_EQ(machine.clockMs, 10u);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  CloseHandle(event);
}

}  // namespace
