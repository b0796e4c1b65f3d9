// Where the ASPI manager library is loaded from: only the system directory,
// never a copy planted where a bare name would find it first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/aspi_manager.h"
#include "win32/windows_api.h"
#include "scsi/windows/aspi_transport.h"
#include "tests/support/aspi_rig.h"

namespace {

using tk930s_test::AspiRig;

// Attaches the transport on machines that keep copies of WNASPI32.DLL in different directories,
// and reads each copy's load count to learn which one was taken. FindLibrary supplies those
// counts: it compares paths without regard to case and returns null when nothing matches. The
// tests dereference its result directly, so a path must be installed or planted before it is
// looked up. Every test also checks that the machine has nothing outstanding at the end.
const emu::LibraryModel* FindLibrary(const emu::Machine& machine, const std::string& path) {
  for (const emu::LibraryModel& library : machine.libraries) {
    if (emu::EqualsNoCase(library.path, path)) return &library;
  }
  return nullptr;
}

TEST(AspiLoading, PlantedCopyIsNeverLoaded) {
  struct Case {
    const char* name;
    // A pointer to the machine's directory member lets one loop body plant the copy in either
    // place.
    std::string emu::Machine::*directory;
  };
  const Case cases[] = {
      {"current directory", &emu::Machine::currentDirectory},
      {"application directory", &emu::Machine::applicationDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspiRig rig;
    rig.AddDrive('E', 0, 0, 0);
    const std::string planted = rig.machine.*c.directory + "\\WNASPI32.DLL";
    emu::PlantLibrary(rig.machine, planted);

    AspiTransport transport;
    // Drives are numbered from A: as 0, so 4 is E:.
    EXPECT_TRUE(transport.AttachDrive(4));
    transport.Release();
    EXPECT_EQ(FindLibrary(rig.machine, planted)->loads, 0u);
    EXPECT_EQ(FindLibrary(rig.machine, tk930s_test::SystemLibraryPath(rig.machine))->loads, 1u);

    // The bare name would have found the planted copy on this machine.
    HMODULE bare = LoadLibraryExA(kAspiLibraryName, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    // The step from 0 to 1 shows that the earlier zero came from the path the transport used, not
    // from a planted copy that could not be loaded.
    EXPECT_EQ(FindLibrary(rig.machine, planted)->loads, 1u);
    // This load holds a reference of its own, which must go back before the leftover check.
    FreeLibrary(bare);
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }
}

TEST(AspiLoading, APlantedCopyAloneIsNotEnough) {
  // With false the rig has no library in the system directory, so the planted copy is the only
  // one. The attach has to fail rather than fall back to the bare name.
  AspiRig rig(false);
  rig.AddDrive('E', 0, 0, 0);
  const std::string planted = rig.machine.currentDirectory + "\\WNASPI32.DLL";
  emu::PlantLibrary(rig.machine, planted);
  AspiTransport transport;
  EXPECT_FALSE(transport.AttachDrive(4));
  EXPECT_EQ(FindLibrary(rig.machine, planted)->loads, 0u);
  EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

TEST(AspiLoading, PathFollowsTheSystemDirectory) {
  struct Case {
    std::string systemDirectory;
    std::string libraryPath;
  };
  // The second directory already ends in a backslash, so joining must not add another; the first
  // needs one added.
  const Case cases[] = {
      {"D:\\WIN98\\SYSTEM", "D:\\WIN98\\SYSTEM\\WNASPI32.DLL"},
      {"C:\\", "C:\\WNASPI32.DLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.systemDirectory);
    AspiRig rig(false);
    rig.machine.systemDirectory = c.systemDirectory;
    emu::InstallAspiLibrary(rig.machine, c.libraryPath);
    rig.AddDrive('E', 0, 0, 0);
    AspiTransport transport;
    EXPECT_TRUE(transport.AttachDrive(4));
    transport.Release();
    EXPECT_EQ(FindLibrary(rig.machine, c.libraryPath)->loads, 1u);
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
  }
}

TEST(AspiLoading, SystemDirectoryTooLongForThePathLoadsNothing) {
  AspiRig rig(false);
  // The directory has 3 + 250 = 253 characters. A backslash and the 12 characters of the name
  // bring the path to 266, above the 260 of MAX_PATH.
  rig.machine.systemDirectory = "C:\\" + std::string(250, 'S');  // fits, the name does not
  emu::InstallAspiLibrary(rig.machine, tk930s_test::SystemLibraryPath(rig.machine));
  rig.AddDrive('E', 0, 0, 0);
  AspiTransport transport;
  EXPECT_FALSE(transport.AttachDrive(4));
  // Zero calls mean the path was refused before any load was tried, not that a load was tried and
  // failed.
  EXPECT_EQ(rig.machine.faults.Calls(emu::Api::LoadLibraryExA), 0u);
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

TEST(AspiLoading, LibraryWithoutBothEntryPointsIsRefusedAtOnce) {
  struct Case {
    bool supportInfo, sendCommand;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.supportInfo << c.sendCommand);
    AspiRig rig(false);
    rig.machine.aspi.exportSupportInfo = c.supportInfo;
    rig.machine.aspi.exportSendCommand = c.sendCommand;
    emu::InstallAspiLibrary(rig.machine, tk930s_test::SystemLibraryPath(rig.machine));
    AspiTransport transport;
    EXPECT_FALSE(transport.LoadManager());
    // The library has to be loaded once, because its exports can only be looked up in a loaded
    // module.
    EXPECT_EQ(rig.machine.libraries[0].loads, 1u);
    // Unloaded and freed before Release.
    EXPECT_EQ(transport.Library(), nullptr);
    EXPECT_EQ(transport.RequestBlock(), nullptr);
    EXPECT_EQ(transport.SupportInfoEntry(), nullptr);
    EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
    // Six zero bytes are TEST UNIT READY, opcode 0x00. With no manager loaded, Execute must report
    // it as not delivered and send nothing.
    const uint8_t testUnitReady[6] = {};
    EXPECT_EQ(transport.Execute(NoDataCommand(testUnitReady, 6)).category,
              ScsiCategory::NotDelivered);
    EXPECT_EQ(rig.machine.aspi.commandsSent, 0u);
    // The failed load has already let go of everything, so Release must cope with having nothing
    // to free.
    transport.Release();
  }
}

TEST(AspiLoading, ReloadingGivesBackTheFirstLibraryAndBlock) {
  AspiRig rig;
  rig.AddDrive('E', 0, 0, 0);
  AspiTransport transport;
  ASSERT_TRUE(transport.LoadManager());
  ASSERT_TRUE(transport.LoadManager());
  // The second LoadManager succeeds without allocating or loading again. A reference count of 2
  // would need two frees, and a Release that frees once would leave the library loaded.
  EXPECT_EQ(rig.machine.virtualAllocations.size(), 1u);
  EXPECT_EQ(rig.machine.modules.size(), 1u);
  EXPECT_EQ(rig.machine.modules.begin()->second.refCount, 1u);
  EXPECT_NE(transport.SupportInfoEntry(), nullptr);
  transport.Release();
  EXPECT_TRUE(rig.machine.NothingOutstanding()) << rig.machine.DescribeLeftovers();
}

}  // namespace
