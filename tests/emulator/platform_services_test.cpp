// What the emulated Windows services that the ASPI transport relies on do
// beyond what Wine can check (tests/win32_expectations holds the expectations that run
// on Wine too): the search order of each family with a planted copy, the
// last FreeLibrary, waits on the virtual clock, HKEY_DYN_DATA on 9x only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/aspi_manager.h"
#include "emulator/machine.h"
#include "win32/windows_api.h"

namespace {

TEST(EmulatedPlatform, BareLibraryNameFollowsTheSystemsSearchOrder) {
  struct Case {
    bool win9x;
    bool plantedFirst;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.win9x ? "9x" : "NT");
    emu::Machine machine;
    emu::MachineScope scope(machine);
    if (c.win9x) machine.SetWin9x();
    emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
    emu::PlantLibrary(machine, machine.currentDirectory + "\\wnaspi32.dll");
    HMODULE bare = LoadLibraryExA("WNASPI32.DLL", nullptr, 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(machine.libraries[1].loads, c.plantedFirst ? 1u : 0u);
    EXPECT_EQ(machine.libraries[0].loads, c.plantedFirst ? 0u : 1u);
    FreeLibrary(bare);
    // A full path loads that file only.
    HMODULE full =
        LoadLibraryExA((machine.systemDirectory + "\\WNASPI32.DLL").c_str(), nullptr, 0);
    EXPECT_NE(full, nullptr);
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
  HMODULE first = LoadLibraryExA(path.c_str(), nullptr, 0);
  HMODULE second = LoadLibraryExA(path.c_str(), nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(FreeLibrary(first), TRUE);
  EXPECT_NE(GetProcAddress(first, "SendASPI32Command"), nullptr);
  EXPECT_EQ(FreeLibrary(first), TRUE);
  EXPECT_EQ(GetProcAddress(first, "SendASPI32Command"), nullptr);
  EXPECT_EQ(FreeLibrary(first), FALSE);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

TEST(EmulatedPlatform, WaitsPassOnTheVirtualClockAndRunPendingWork) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 250), WAIT_TIMEOUT);
  EXPECT_EQ(machine.clockMs, 250u);
  // Work that completes later runs while the process waits.
  machine.pendingWork.push_back([&] { SetEvent(automatic); });
  EXPECT_EQ(WaitForSingleObject(automatic, 250), WAIT_OBJECT_0);
  EXPECT_EQ(machine.clockMs, 250u);
  CloseHandle(automatic);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

TEST(EmulatedPlatform, DynamicDataExistsOnlyOnThe9xFamily) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ENUMERATE_SUB_KEYS, &key),
            ERROR_SUCCESS);
  EXPECT_TRUE(machine.NothingOutstanding());
}

}  // namespace
