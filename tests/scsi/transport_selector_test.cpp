// The transport selector asks the system once for its platform, keeps the
// answer, and binds the transport of that platform.
#include <gtest/gtest.h>

#include "emulator/standard_machines.h"
#include "scsi/windows/aspi_transport.h"
#include "scsi/windows/pass_through_transport.h"
#include "scsi/windows/transport_selector.h"

namespace {

// Runs TransportSelector on emulated NT and 9x machines, first for its platform answer and then
// for the transport it opens. Counting GetVersionExA calls tells a new question from a kept
// answer, which lives in the selector object, so a second selector asks again. OpenDrive returns a
// PassThroughTransport on NT and an AspiTransport on 9x, already bound to the drive index, and the
// caller owns it. A machine must be in scope when the selector is asked.
uint64_t Asked(const emu::Machine& m) { return m.faults.Calls(emu::Api::GetVersionExA); }

TEST(TransportSelector, AnswersByPlatformAndAsksOnce) {
  struct Case {
    const char* name;
    bool win9x;
    bool nt;
  };
  for (const Case& c : {Case{.name = "NT", .win9x = false, .nt = true},
                        Case{.name = "9x", .win9x = true, .nt = false}}) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    if (c.win9x) machine.SetWin9x();
    emu::MachineScope scope(machine);
    TransportSelector selector;
    EXPECT_EQ(selector.IsWindowsNT(), c.nt);
    EXPECT_EQ(Asked(machine), 1u);
    EXPECT_EQ(selector.IsWindowsNT(), c.nt);
    EXPECT_EQ(selector.IsWindowsNT(), c.nt);
    EXPECT_EQ(Asked(machine), 1u) << "later calls use the kept answer";
  }
}

TEST(TransportSelector, KeptAnswerOutlivesTheSystemItCameFromButNotTheSelector) {
  // Built outside both scopes so that it lives through the change of machine.
  TransportSelector selector;
  emu::Machine nt;
  {
    emu::MachineScope scope(nt);
    ASSERT_TRUE(selector.IsWindowsNT());
  }
  emu::Machine win9x;
  win9x.SetWin9x();
  emu::MachineScope scope(win9x);
  EXPECT_TRUE(selector.IsWindowsNT());
  EXPECT_EQ(Asked(win9x), 0u);
  TransportSelector fresh;
  // The same machine gives a new selector the other answer, so the true above can only be the
  // first one's kept value.
  EXPECT_FALSE(fresh.IsWindowsNT());
  EXPECT_EQ(Asked(win9x), 1u);
}

TEST(TransportSelector, FailedRequestsOfThePlatform) {
  struct Case {
    const char* name;
    uint64_t failures;
    bool nt;
  };
  const Case cases[] = {
      {.name = "one failure: asked again", .failures = 1, .nt = true},
      {.name = "two failures: not NT, kept like any answer", .failures = 2, .nt = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    // Calls 1 to c.failures fail. With 1 the second call succeeds and says NT; with 2 both fail
    // and the answer is false. Both cases make two calls, and no third.
    machine.faults.Fail(emu::Api::GetVersionExA, 1, c.failures);
    TransportSelector selector;
    EXPECT_EQ(selector.IsWindowsNT(), c.nt);
    EXPECT_EQ(Asked(machine), 2u);
    EXPECT_EQ(selector.IsWindowsNT(), c.nt);
    EXPECT_EQ(Asked(machine), 2u);
  }
}

TEST(TransportSelector, BindsThePlatformsTransportToTheDrive) {
  struct Case {
    const char* name;
    bool win9x;
    bool passThrough;
  };
  for (const Case& c : {Case{.name = "NT", .win9x = false, .passThrough = true},
                        Case{.name = "9x", .win9x = true, .passThrough = false}}) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    if (c.win9x) {
      machine.SetWin9x();
      emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
      // Adapter 1 and target 3 are the address that the bound transport must report below.
      emu::AddAspiDrive(machine, 'E', std::make_shared<emu::Tk930sBridge>(), 1, 3, 0);
    } else {
      emu::AddProduct(machine, 'E');
    }
    emu::MachineScope scope(machine);
    {
      // The selector and the transport end with this block, before leftovers are counted and while
      // the machine is still in scope.
      TransportSelector selector;
      std::unique_ptr<ScsiTransport> transport = selector.OpenDrive(4);
      ASSERT_NE(transport, nullptr);
      if (c.passThrough) {
        auto* bound = dynamic_cast<PassThroughTransport*>(transport.get());
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->DriveIndex(), 4);
      } else {
        auto* bound = dynamic_cast<AspiTransport*>(transport.get());
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->Address().adapter, 1);
        EXPECT_EQ(bound->Address().target, 3);
      }
      // A drive the transport cannot bind gives none and keeps nothing: on
      // NT one past Z:, on 9x also a letter the search does not find.
      EXPECT_EQ(selector.OpenDrive(26), nullptr);
      if (!c.passThrough) {
        // Index 5 is F:, and only E: was added. NT is left out because attaching there only builds
        // a path and opens nothing.
        EXPECT_EQ(selector.OpenDrive(5), nullptr);
      }
    }
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
}

}  // namespace
