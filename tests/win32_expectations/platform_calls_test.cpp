// The operating-system calls under the transports and the channel, checked
// the same way on the real implementation and on the emulated one: the
// platform test, the re-entrant channel lock, committed memory.
#include <cstdint>
#include <cstring>

#include "bridge/device_channel.h"
#include "win32/windows_api.h"
#include "scsi/windows/transport_selector.h"
#include "test_platform.h"

namespace {

using tk930s_test::PlatformTest;

// The Windows side's channel lock is the mutex object's handle.
ChannelLock* AsChannelLock(HANDLE mutex) { return static_cast<ChannelLock*>(mutex); }

class PlatformCalls : public PlatformTest {};

// Wine, like the emulated machine here, is an NT-family system.
TEST_F(PlatformCalls, TheTransportSelectorAgreesWithGetVersionExA) {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(info.dwMajorVersion, 4u);

  TransportSelector selector;
  EXPECT_TRUE(selector.IsWindowsNT());
  EXPECT_TRUE(selector.IsWindowsNT());  // the kept answer
}

TEST_F(PlatformCalls, GetVersionExARefusesAStructureOfUnknownSize) {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = 0;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(info.dwPlatformId, 0u);
}

TEST_F(PlatformCalls, MutexIsReentrantForItsOwner) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);

  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ReleaseMutex(mutex)) << "created not owned";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ReleaseMutex(mutex)) << "two waits are given back by two releases";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  EXPECT_TRUE(CloseHandle(mutex));
}

// The nesting of AllocateRequest and ReleaseRequest: each guard takes the
// lock once and gives back exactly what it took.
TEST_F(PlatformCalls, NestedLockGuardsGiveBackOneHoldEach) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  {
    DeviceChannel::LockGuard outer(AsChannelLock(mutex));
    EXPECT_TRUE(outer.Granted());
    {
      DeviceChannel::LockGuard inner(AsChannelLock(mutex));
      EXPECT_TRUE(inner.Granted());
    }
    // The outer hold is still there: give it back by hand and take it again
    // for the outer guard to release.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ReleaseMutex(mutex)) << "a hold was left behind";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(PlatformCalls, LockGuardReleasedEarlyGivesBackNothingMore) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  {
    DeviceChannel::LockGuard guard(AsChannelLock(mutex));
    ASSERT_TRUE(guard.Granted());
    guard.Release();
    EXPECT_FALSE(guard.Granted());
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // a hold of our own
  }
  EXPECT_TRUE(ReleaseMutex(mutex)) << "the guard's destructor gave back our hold";
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

// Before the channel has a lock (the request block is allocated first) the
// wait fails, nothing is granted and nothing is given back.
TEST_F(PlatformCalls, LockGuardWithoutALockGrantsNothing) {
  SetLastError(ERROR_SUCCESS);
  {
    DeviceChannel::LockGuard guard(nullptr);
    EXPECT_FALSE(guard.Granted());
  }
  // A wait on no handle at all fails on the system as well.
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The channel's request block and INQUIRY buffer and every pass-through
// buffer are committed memory, which starts zeroed.
TEST_F(PlatformCalls, CommittedMemoryStartsZeroed) {
  const SIZE_T sizes[] = {sizeof(ScsiCommand), 36, 64 + 4096, 3 * 4096 + 1};
  for (int round = 0; round < 2; ++round) {
    for (SIZE_T size : sizes) {
      auto* memory =
          static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
      ASSERT_NE(memory, nullptr) << size;
      SIZE_T nonzero = 0;
      for (SIZE_T i = 0; i < size; ++i) nonzero += memory[i] != 0;
      EXPECT_EQ(nonzero, 0u) << size << " bytes, round " << round;
      std::memset(memory, 0xA5, size);  // dirty it for the next round
      EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE)) << size;
    }
  }
}

TEST_F(PlatformCalls, FullReleaseTakesNoSize) {
  void* memory = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(memory, nullptr);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(VirtualFree(memory, 4096, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
}

}  // namespace
