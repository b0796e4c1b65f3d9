// The emulated Windows services that the ASPI transport relies on behave as
// Windows documents them: the system directory, library loading and its
// search order, events, and the registry calls with their return codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/aspi_manager.h"
#include "emulator/machine.h"
#include "platform/windows_api.h"

namespace {

// Calls the emulated Win32 functions directly, with no transport between, and checks the return
// codes, sizes and handle rules that the transport depends on. The functions take no machine
// argument, so a MachineScope has to be in place before the first call. Load counts, the clock and
// the leftover check on the machine then show effects that the return values do not. The tests of
// registry contents share a fixture with a small device tree, while the others set up their own
// machine.
TEST(EmulatedPlatform, SystemDirectoryReportsTheSizeItNeeds) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  machine.SetWin9x();
  const std::string dir = machine.systemDirectory;
  char buffer[64];
  // The fill makes a missing terminator visible: the string built from the buffer would run on
  // into the x characters.
  std::memset(buffer, 'x', sizeof buffer);
  // Too small by the terminator: the answer is the size with the terminator.
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(dir.size())), dir.size() + 1);
  // A null buffer of size 0 is a pure question for the size and must not be written to.
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), dir.size() + 1);
  // Room enough: the length without the terminator.
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(dir.size() + 1)), dir.size());
  EXPECT_EQ(std::string(buffer), dir);
}

TEST(EmulatedPlatform, BareLibraryNameFollowsTheSystemsSearchOrder) {
  struct Case {
    bool win9x;
    bool plantedFirst;
  };
  // The 9x system looks in the current directory before the system directory and so finds the
  // planted copy. The NT machine, which is what a machine is without SetWin9x, finds the system
  // copy first.
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.win9x ? "9x" : "NT");
    emu::Machine machine;
    emu::MachineScope scope(machine);
    if (c.win9x) machine.SetWin9x();
    emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
    // The lower-case name shows that the search ignores case.
    emu::PlantLibrary(machine, machine.currentDirectory + "\\wnaspi32.dll");
    HMODULE bare = LoadLibraryExA("WNASPI32.DLL", nullptr, 0);
    ASSERT_NE(bare, nullptr);
    // Libraries are listed in the order they were added: index 0 is the system copy, index 1 the
    // planted one.
    EXPECT_EQ(machine.libraries[1].loads, c.plantedFirst ? 1u : 0u);
    EXPECT_EQ(machine.libraries[0].loads, c.plantedFirst ? 0u : 1u);
    FreeLibrary(bare);
    // A full path loads that file only.
    HMODULE full =
        LoadLibraryExA((machine.systemDirectory + "\\WNASPI32.DLL").c_str(), nullptr, 0);
    EXPECT_NE(full, nullptr);
    // The system copy is loaded at this moment and another lies in the current directory, yet a
    // path that names neither must fail.
    EXPECT_EQ(LoadLibraryExA("C:\\ELSEWHERE\\WNASPI32.DLL", nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    FreeLibrary(full);
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
}

TEST(EmulatedPlatform, LibraryIsCountedPerLoadAndUnloadedByTheLastFree) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  const std::string path = machine.systemDirectory + "\\WNASPI32.DLL";
  emu::InstallAspiLibrary(machine, path);
  // Two loads give one handle with a count of 2. The first free leaves the module usable, the
  // second unloads it, and a third has nothing to free and returns FALSE.
  HMODULE first = LoadLibraryExA(path.c_str(), nullptr, 0);
  HMODULE second = LoadLibraryExA(path.c_str(), nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(FreeLibrary(first), TRUE);
  // Looking up an export serves as the probe for whether the module is still loaded.
  EXPECT_NE(GetProcAddress(first, "SendASPI32Command"), nullptr);
  EXPECT_EQ(FreeLibrary(first), TRUE);
  EXPECT_EQ(GetProcAddress(first, "SendASPI32Command"), nullptr);
  EXPECT_EQ(FreeLibrary(first), FALSE);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  // The file handle argument is reserved.
  EXPECT_EQ(LoadLibraryExA(path.c_str(), reinterpret_cast<HANDLE>(0x40), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(EmulatedPlatform, EventsResetAndSignalAsTheirKindSays) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  // The third argument is the starting state: the manual-reset event begins signalled, the
  // auto-reset one does not.
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_EQ(ResetEvent(manual), TRUE);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(SetEvent(automatic), TRUE);
  // A reset takes back a signal that no wait has used up, so the next wait runs to its timeout.
  EXPECT_EQ(ResetEvent(automatic), TRUE);
  EXPECT_EQ(WaitForSingleObject(automatic, 250), WAIT_TIMEOUT);
  // Only the wait that timed out moves the emulated clock, by its full 250 ms; the waits of 0 ms
  // before it added nothing.
  EXPECT_EQ(machine.clockMs, 250u);
  // Work that completes later runs while the process waits.
  machine.pendingWork.push_back([&] { SetEvent(automatic); });
  EXPECT_EQ(WaitForSingleObject(automatic, 250), WAIT_OBJECT_0);
  // The clock has not moved, since the pending work signalled the event before any waiting time
  // was charged.
  EXPECT_EQ(machine.clockMs, 250u);
  CloseHandle(manual);
  CloseHandle(automatic);
  EXPECT_EQ(ResetEvent(automatic), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

class EmulatedRegistry : public ::testing::Test {
 protected:
  // Each HardWareKey under the dynamic data names a device path below Enum in the local machine
  // root. Only device X has an entry there, and its value carries two drive letters, E and F.
  EmulatedRegistry() : scope_(machine) {
    machine.SetWin9x();
    machine.registry.SetString(emu::RegRoot::DynData, "Config Manager\\Enum\\C29A0001",
                               "HardWareKey", "SCSI\\X\\0");
    machine.registry.SetString(emu::RegRoot::DynData, "Config Manager\\Enum\\C29A0002",
                               "HardWareKey", "SCSI\\Y\\0");
    machine.registry.SetString(emu::RegRoot::LocalMachine, "Enum\\SCSI\\X\\0",
                               "CurrentDriveLetterAssignment", "EF");
  }
  // Catches a registry key that a test opened and did not close.
  void TearDown() override {
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }

  // Declared before the scope, which is built from it and has to be destroyed first.
  emu::Machine machine;
  emu::MachineScope scope_;
};

TEST_F(EmulatedRegistry, EnumerationEndsWithNoMoreItemsAndRefusesShortBuffers) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ENUMERATE_SUB_KEYS, &key),
            ERROR_SUCCESS);
  char name[16];
  DWORD size = 8;  // "C29A0001" needs nine with its terminator
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  size = 9;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the size comes back without the terminator: 9 goes in, 8 comes out.
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(name, "C29A0001");
  // The call has overwritten the size with 8, which is too small for the next name, so it is set
  // again before each call.
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "C29A0002");
  // The fixture has two subkeys, so index 2 is the first one past the end.
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(EmulatedRegistry, TextValueSizeCountsTheTerminator) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  HKEY device;
  // The path is relative to the key opened above and in lower case, because key names are matched
  // without regard to case.
  ASSERT_EQ(RegOpenKeyExA(key, "scsi\\x\\0", 0, KEY_QUERY_VALUE, &device), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  // A null data pointer asks for the type and size alone.
  EXPECT_EQ(RegQueryValueExA(device, "CurrentDriveLetterAssignment", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Two letters and the terminator make 3, whereas the enumeration of subkeys reports a name's
  // length without it.
  EXPECT_EQ(size, 3u);
  // Too small: ERROR_MORE_DATA with the size needed; the buffer holds no
  // usable text.
  char letter[2] = {0, 0};
  size = sizeof letter;
  EXPECT_EQ(RegQueryValueExA(device, "CurrentDriveLetterAssignment", nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(letter), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  char text[3];
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(device, "CurrentDriveLetterAssignment", nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(text, "EF");
  // A value that is absent from an existing key gives the same code as the absent key tried below.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(device, "SCSILUN", nullptr, nullptr, reinterpret_cast<LPBYTE>(text),
                             &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(device), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\SCSI\\Z", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST(EmulatedPlatform, DynamicDataExistsOnlyOnThe9xFamily) {
  // SetWin9x is not called, so this is an NT machine. The failed open must not leave a key behind
  // either.
  emu::Machine machine;
  emu::MachineScope scope(machine);
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ENUMERATE_SUB_KEYS, &key),
            ERROR_SUCCESS);
  EXPECT_TRUE(machine.NothingOutstanding());
}

}  // namespace
