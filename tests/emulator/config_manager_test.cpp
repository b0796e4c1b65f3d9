// The emulated configuration manager answers as Windows documents it. Wine
// does not implement these functions (its cfgmgr32 entries are stubs), so
// these expectations run on the emulated platform only and are not in the
// portable suite.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"

namespace {

// Put in output handles before a call, so that a result of 0 proves the call wrote it and did not
// just leave the variable alone.
constexpr DEVINST kStale = 0xDEADBEEF;

// root -> controller -> { hub -> device, disk }
struct SmallTree {
  emu::Machine machine;
  uint32_t controller, hub, device, disk;
  // Children are linked in the order they are added, so the hub is the controller's first child
  // and the disk the hub's next sibling. Only the device gets hardware IDs; the hub serves as the
  // node without any.
  SmallTree() {
    controller = machine.devices.Add(machine.devices.Root(), "PCI\\VEN_1\\0");
    hub = machine.devices.Add(controller, "USB\\ROOT_HUB30\\1");
    device = machine.devices.Add(hub, "USB\\VID_3A7C&PID_01D6\\SERIAL",
                                 {"USB\\VID_3A7C&PID_01D6&REV_0100", "USB\\VID_3A7C&PID_01D6"});
    disk = machine.devices.Add(controller, "SCSI\\DISK\\0");
  }
};

TEST(EmulatedCfgmgr, WalksTheTree) {
  SmallTree t;
  // The CM_ functions take no machine argument; the scope directs them to this tree's machine for
  // as long as it lives.
  emu::MachineScope scope(t.machine);
  DEVINST node = kStale;
  ASSERT_EQ(CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(node, t.machine.devices.Root());
  // An empty ID must mean the root just as a null one does.
  char empty[] = "";
  node = kStale;
  ASSERT_EQ(CM_Locate_DevNodeA(&node, empty, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(node, t.machine.devices.Root());

  // Each step gives the starting node, the expected result and the node expected in the output.
  // Steps off the edge of the tree expect 0 there, not the old value.
  const struct {
    const char* name;
    CONFIGRET (*call)(PDEVINST, DEVINST, ULONG);
    DEVINST from;
    CONFIGRET result;
    DEVINST to;
  } steps[] = {
      {"child of root", CM_Get_Child, t.machine.devices.Root(), CR_SUCCESS, t.controller},
      {"child of controller", CM_Get_Child, t.controller, CR_SUCCESS, t.hub},
      {"sibling of hub", CM_Get_Sibling, t.hub, CR_SUCCESS, t.disk},
      {"parent of device", CM_Get_Parent, t.device, CR_SUCCESS, t.hub},
      {"parent of controller", CM_Get_Parent, t.controller, CR_SUCCESS, t.machine.devices.Root()},
      {"child of a leaf", CM_Get_Child, t.device, CR_NO_SUCH_DEVNODE, 0},
      {"sibling of the last child", CM_Get_Sibling, t.disk, CR_NO_SUCH_DEVNODE, 0},
      {"sibling of root", CM_Get_Sibling, t.machine.devices.Root(), CR_NO_SUCH_DEVNODE, 0},
      {"parent of root", CM_Get_Parent, t.machine.devices.Root(), CR_NO_SUCH_DEVNODE, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Set again for each step, so that no step can pass on the node found by the one before.
    node = kStale;
    EXPECT_EQ(s.call(&node, s.from, 0), s.result);
    EXPECT_EQ(node, s.to);
  }
}

TEST(EmulatedCfgmgr, LocatesByDeviceIdWithoutRegardToCase) {
  SmallTree t;
  emu::MachineScope scope(t.machine);
  // The tree holds this ID in upper case. The array is writable because the function takes a
  // non-const string.
  char id[] = "usb\\vid_3a7c&pid_01d6\\serial";
  char missing[] = "USB\\VID_3A7C&PID_01D6\\OTHER";
  DEVINST node = kStale;
  EXPECT_EQ(CM_Locate_DevNodeA(&node, id, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(node, t.device);
  EXPECT_EQ(CM_Locate_DevNodeA(&node, missing, CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
  // The handle still held the device from the call before, so 0 means the failed lookup cleared
  // it.
  EXPECT_EQ(node, 0u);
  t.machine.devices.failLocate = true;
  node = kStale;
  // The root lookup normally succeeds, so CR_FAILURE here can only come from the flag.
  EXPECT_EQ(CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_FAILURE);
  EXPECT_EQ(node, 0u);
}

TEST(EmulatedCfgmgr, RejectsBadArguments) {
  SmallTree t;
  emu::MachineScope scope(t.machine);
  using Nav = CONFIGRET (*)(PDEVINST, DEVINST, ULONG);
  const struct {
    const char* name;
    Nav call;
  } navigation[] = {{"CM_Get_Child", CM_Get_Child},
                    {"CM_Get_Sibling", CM_Get_Sibling},
                    {"CM_Get_Parent", CM_Get_Parent}};
  for (const auto& n : navigation) {
    SCOPED_TRACE(n.name);
    DEVINST node = kStale;
    // Each call has a single bad argument, so the code it returns belongs to that argument. 9999
    // is a handle no node of this five-node tree has.
    EXPECT_EQ(n.call(nullptr, t.hub, 0), CR_INVALID_POINTER);
    EXPECT_EQ(n.call(&node, t.hub, 1), CR_INVALID_FLAG);
    EXPECT_EQ(n.call(&node, 0, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(n.call(&node, 9999, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(node, 0u);
  }
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(nullptr, nullptr, 0), CR_INVALID_POINTER);
  // A bit outside the defined CM_LOCATE_DEVNODE flags.
  EXPECT_EQ(CM_Locate_DevNodeA(&node, nullptr, 0x100), CR_INVALID_FLAG);

  char id[256];
  EXPECT_EQ(CM_Get_Device_IDA(t.hub, nullptr, sizeof id, 0), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_IDA(t.hub, id, sizeof id, 1), CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_Device_IDA(0, id, sizeof id, 0), CR_INVALID_DEVNODE);
  EXPECT_EQ(CM_Get_Device_IDA(9999, id, sizeof id, 0), CR_INVALID_DEVNODE);

  char data[64];
  ULONG length = sizeof data;
  // The length pointer is required, even with a buffer given.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, nullptr, data,
                                              nullptr, 0),
            CR_INVALID_POINTER);
  // A null buffer is an error only when the length claims there is room; with length 0 it is a
  // size query, as the multi-string test shows.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, nullptr, nullptr,
                                              &length, 0),
            CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, nullptr, data,
                                              &length, 1),
            CR_INVALID_FLAG);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(0, CM_DRP_HARDWAREID, nullptr, data, &length, 0),
            CR_INVALID_DEVNODE);
  // Property codes start at 1, so 0 is invalid as a code. A valid code the node has no data for
  // gives CR_NO_SUCH_VALUE instead.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, 0, nullptr, data, &length, 0),
            0x35u /* CR_INVALID_PROPERTY */);
}

TEST(EmulatedCfgmgr, DeviceIdTooLongForTheBufferComesBackTruncated) {
  SmallTree t;
  emu::MachineScope scope(t.machine);
  // This ID has 16 characters. Size 17 takes it with its terminator; size 16 gets all the
  // characters but no terminator and counts as too small; size 5 gets "USB\R"; size 0 gets
  // nothing.
  const std::string id = t.machine.devices.Find(t.hub)->deviceId;
  const struct {
    ULONG size;
    CONFIGRET result;
    size_t written;  // bytes of the ID written; the terminator too on success
  } cases[] = {
      {static_cast<ULONG>(id.size() + 1), CR_SUCCESS, id.size() + 1},
      {static_cast<ULONG>(id.size()), CR_BUFFER_SMALL, id.size()},
      {5, CR_BUFFER_SMALL, 5},
      {0, CR_BUFFER_SMALL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // The filler shows where writing stopped.
    std::memset(buffer, '*', sizeof buffer);
    EXPECT_EQ(CM_Get_Device_IDA(t.hub, buffer, c.size, 0), c.result);
    // Both strings are built with a length, so the terminator is compared too in the success case.
    EXPECT_EQ(std::string(buffer, c.written), std::string(id.c_str(), c.written));
    // The first byte past the expected output must still be filler: no overrun, and no terminator
    // added to a truncated ID.
    EXPECT_EQ(buffer[c.written], '*');
  }
  // Set on the hub itself, so a buffer with ample room still gets CR_FAILURE.
  t.machine.devices.Find(t.hub)->failDeviceId = true;
  char buffer[64];
  EXPECT_EQ(CM_Get_Device_IDA(t.hub, buffer, sizeof buffer, 0), CR_FAILURE);
}

TEST(EmulatedCfgmgr, HardwareIdsAsMultiSz) {
  SmallTree t;
  emu::MachineScope scope(t.machine);
  // The two IDs have 30 and 21 characters. As a multi-string, each with its terminator and one
  // more at the end, they take 31 + 22 + 1 = 54 bytes.
  const std::vector<uint8_t> expected =
      emu::MultiSz(t.machine.devices.Find(t.device)->hardwareIds);

  // Size query.
  ULONG length = 0;
  ULONG type = 0;
  // A null buffer with length 0 asks for the size: the call reports CR_BUFFER_SMALL and puts the
  // needed byte count in length.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, &type, nullptr,
                                              &length, 0),
            CR_BUFFER_SMALL);
  EXPECT_EQ(length, expected.size());

  // Too small: the needed length, nothing copied.
  std::vector<uint8_t> buffer(expected.size() + 8, 0xAA);
  // One byte short. Unlike the device ID, this property is not truncated: it is copied whole or
  // not at all.
  length = static_cast<ULONG>(expected.size() - 1);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, nullptr,
                                              buffer.data(), &length, 0),
            CR_BUFFER_SMALL);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(buffer, std::vector<uint8_t>(expected.size() + 8, 0xAA));

  // Exact fit.
  length = static_cast<ULONG>(expected.size());
  // Cleared so that the type checked below must come from this call and not from the size query.
  type = 0;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, &type,
                                              buffer.data(), &length, 0),
            CR_SUCCESS);
  EXPECT_EQ(type, static_cast<ULONG>(REG_MULTI_SZ));
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), expected);
  // The buffer is 8 bytes longer than the data, and the first spare byte must be untouched.
  EXPECT_EQ(buffer[length], 0xAA);

  // No hardware IDs, and properties the nodes do not carry.
  length = static_cast<ULONG>(buffer.size());
  // The hub was added without hardware IDs, which is reported as a missing value, not as an empty
  // list.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.hub, CM_DRP_HARDWAREID, nullptr, buffer.data(),
                                              &length, 0),
            CR_NO_SUCH_VALUE);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, 1 /* CM_DRP_DEVICEDESC */, nullptr,
                                              buffer.data(), &length, 0),
            CR_NO_SUCH_VALUE);

  // Malformed data comes back byte for byte.
  t.machine.devices.Find(t.hub)->rawHardwareIdProperty = std::vector<uint8_t>{'U', 'S', 'B'};
  // The length is both input and output, so the capacity has to be restored before the call.
  length = static_cast<ULONG>(buffer.size());
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(t.hub, CM_DRP_HARDWAREID, nullptr, buffer.data(),
                                              &length, 0),
            CR_SUCCESS);
  // No terminators are added, so a caller cannot count on the data being a well-formed
  // multi-string.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "USB");
}

TEST(EmulatedCfgmgr, InjectedFaultsFailTheChosenCall) {
  SmallTree t;
  emu::MachineScope scope(t.machine);
  // The number picks which call of that function fails, counted separately for each function: here
  // the second CM_Get_Child and the first CM_Get_Parent. Calls after the chosen one succeed again.
  t.machine.faults.Fail(emu::Api::CM_Get_Child, 2);
  t.machine.faults.Fail(emu::Api::CM_Get_Parent, 1);
  DEVINST node = kStale;
  EXPECT_EQ(CM_Get_Child(&node, t.controller, 0), CR_SUCCESS);
  EXPECT_EQ(node, t.hub);
  EXPECT_EQ(CM_Get_Child(&node, t.controller, 0), CR_FAILURE);
  // An injected failure clears the output handle as a real one does; it held the hub from the
  // first call.
  EXPECT_EQ(node, 0u);
  EXPECT_EQ(CM_Get_Child(&node, t.controller, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Get_Parent(&node, t.hub, 0), CR_FAILURE);
  EXPECT_EQ(CM_Get_Parent(&node, t.hub, 0), CR_SUCCESS);
  EXPECT_EQ(node, t.controller);
  // This fault belongs to the node and not to a call number. The planned CM_Get_Parent fault is
  // already spent, so the failure comes from the flag.
  t.machine.devices.Find(t.hub)->failParent = true;
  EXPECT_EQ(CM_Get_Parent(&node, t.hub, 0), CR_FAILURE);

  // Set last, because from here on every call to these four functions fails.
  for (emu::Api api : {emu::Api::CM_Get_Sibling, emu::Api::CM_Get_Device_IDA,
                       emu::Api::CM_Get_DevNode_Registry_PropertyA,
                       emu::Api::CM_Locate_DevNodeA}) {
    t.machine.faults.FailAlways(api);
  }
  char id[64];
  ULONG length = sizeof id;
  // The arguments of these four calls are valid and would succeed without the faults, the sibling
  // of the hub being the disk.
  EXPECT_EQ(CM_Get_Sibling(&node, t.hub, 0), CR_FAILURE);
  EXPECT_EQ(CM_Get_Device_IDA(t.hub, id, sizeof id, 0), CR_FAILURE);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(t.device, CM_DRP_HARDWAREID, nullptr, id, &length,
                                              0),
            CR_FAILURE);
  EXPECT_EQ(CM_Locate_DevNodeA(&node, nullptr, 0), CR_FAILURE);
}

}  // namespace
