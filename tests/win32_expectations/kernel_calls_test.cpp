// Kernel calls the product makes, with the results and error codes Windows
// documents, on the emulated machine and on Wine: events and waits, the
// system directory, modules loaded by full path, drive types, opening a
// device that is not there, and memory.
#include <cstdint>
#include <cstring>
#include <string>

#include "win32/windows_api.h"
#include "test_platform.h"

namespace {

using tk930s_test::PlatformTest;

constexpr UINT kPathRoom = 260;

class KernelCalls : public PlatformTest {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // What Wine's machine has and the product looks at: C: as a fixed disk,
    // a system library with a known export.
    machine_.AddDrive('C', DRIVE_FIXED);
    emu::LibraryModel library;
    library.path = machine_.systemDirectory + "\\VERSION.dll";
    library.exports["GetFileVersionInfoSizeA"] = &AnyExport;
    machine_.libraries.push_back(library);
#endif
  }
  static void AnyExport() {}

  static std::string SystemDirectory() {
    char buffer[kPathRoom];
    const UINT length = GetSystemDirectoryA(buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
  }
};

TEST_F(KernelCalls, EventsResetAndSignalAsTheirKindSays) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // a wait consumed it
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(ResetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(automatic));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Too small by the terminator: the size with the terminator; room enough:
// the length without it.
TEST_F(KernelCalls, SystemDirectoryReportsTheSizeItNeeds) {
  const std::string dir = SystemDirectory();
  ASSERT_FALSE(dir.empty());
  char buffer[kPathRoom];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(dir.size())), dir.size() + 1);
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), dir.size() + 1);
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(dir.size() + 1)), dir.size());
  EXPECT_EQ(std::string(buffer), dir);
}

// A library named by its full path: loaded once per call with the same
// handle, its exports found, each load given back by one FreeLibrary.
TEST_F(KernelCalls, LibraryByFullPathIsCountedPerLoad) {
  const std::string path = SystemDirectory() + "\\VERSION.dll";
  HMODULE first = LoadLibraryExA(path.c_str(), nullptr, 0);
  ASSERT_NE(first, nullptr) << path;
  HMODULE second = LoadLibraryExA(path.c_str(), nullptr, 0);
  EXPECT_EQ(first, second);
  EXPECT_NE(GetProcAddress(first, "GetFileVersionInfoSizeA"), nullptr);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetProcAddress(first, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_TRUE(FreeLibrary(first));
}

TEST_F(KernelCalls, LibraryLoadFailures) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryExA("C:\\tk930s-no-such-dir\\WNASPI32.DLL", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The file handle is reserved and must be NULL.
  const std::string path = SystemDirectory() + "\\VERSION.dll";
  SetLastError(ERROR_SUCCESS);
  HMODULE withFile = LoadLibraryExA(path.c_str(), reinterpret_cast<HANDLE>(0x40), 0);
  EXPECT_TODO_WINE(withFile == nullptr && GetLastError() == static_cast<DWORD>(ERROR_INVALID_PARAMETER),
                   "Wine ignores the reserved file handle and loads the library");
  if (withFile != nullptr) FreeLibrary(withFile);
}

TEST_F(KernelCalls, DriveTypesOfRootPaths) {
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("c:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

// The product opens \\.\X: for each CD-ROM letter; a letter with no device
// behind it fails with ERROR_FILE_NOT_FOUND.
TEST_F(KernelCalls, OpeningADeviceThatIsNotThereFails) {
  SetLastError(ERROR_SUCCESS);
  HANDLE device = CreateFileA("\\\\.\\Q:", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
}

TEST_F(KernelCalls, VirtualAllocRefusesAnEmptyRequest) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelCalls, HeapAllocZeroesOnRequestAndFailsBeyondTheAddressSpace) {
  HANDLE heap = GetProcessHeap();
  for (SIZE_T size : {SIZE_T(1), SIZE_T(56), SIZE_T(64 * 1024)}) {
    auto* memory = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
    ASSERT_NE(memory, nullptr) << size;
    SIZE_T nonzero = 0;
    for (SIZE_T i = 0; i < size; ++i) nonzero += memory[i] != 0;
    EXPECT_EQ(nonzero, 0u) << size;
    std::memset(memory, 0xA5, size);
    EXPECT_TRUE(HeapFree(heap, 0, memory));
  }
  // Two GiB do not fit in a 32-bit process's address space at all.
  EXPECT_EQ(HeapAlloc(heap, 0, SIZE_T(0x80000000u)), nullptr);
}

}  // namespace
