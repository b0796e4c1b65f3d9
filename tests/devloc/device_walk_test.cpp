// CollectDeviceNodes: the order in which the device tree is listed, and
// trees too big for a fixed list or too wide for a recursive walk.
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <string>
#include <vector>

#include "devloc/windows/drive_resolve.h"
#include "emulator/standard_machines.h"

namespace {

// Builds a tree from (name, parent name) pairs, children in the order given;
// "" is the root. Returns the handles by name.
std::map<std::string, DEVINST> BuildTree(
    emu::Machine& machine, const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::map<std::string, DEVINST> handles{{"", machine.devices.Root()}};
  for (const auto& [name, parent] : nodes) {
    handles[name] = machine.devices.Add(handles.at(parent), "TEST\\" + name + "\\0");
  }
  return handles;
}

std::vector<std::string> ListedNames(const std::map<std::string, DEVINST>& handles,
                                     const std::vector<DEVINST>& nodes) {
  std::map<DEVINST, std::string> names;
  for (const auto& [name, handle] : handles) names[handle] = name;
  std::vector<std::string> listed;
  for (DEVINST node : nodes) {
    auto found = names.find(node);
    listed.push_back(found != names.end() ? found->second : "?");
  }
  return listed;
}

// For the children C1..Cn of a node: C1, then C2 with everything below it,
// ..., Cn with everything below it, and last everything below C1. The
// root's own later siblings follow; the root has none.
TEST(CollectDeviceNodes, ListsTheTreeInWalkOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tree;
    std::vector<std::string> order;
  } cases[] = {
      {"parent with three children, the first with two",
       {{"P", ""}, {"A", "P"}, {"B", "P"}, {"C", "P"}, {"A1", "A"}, {"A2", "A"}},
       {"P", "A", "B", "C", "A1", "A2"}},
      {"two levels of siblings with subtrees",
       {{"X", ""},
        {"Y", ""},
        {"X1", "X"},
        {"X2", "X"},
        {"X3", "X"},
        {"X1a", "X1"},
        {"X2a", "X2"},
        {"X2b", "X2"},
        {"Y1", "Y"}},
       {"X", "Y", "Y1", "X1", "X2", "X2a", "X2b", "X3", "X1a"}},
      {"a chain", {{"L1", ""}, {"L2", "L1"}, {"L3", "L2"}}, {"L1", "L2", "L3"}},
      {"only the root", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Machine machine;
    emu::MachineScope scope(machine);
    const auto handles = BuildTree(machine, c.tree);
    EXPECT_EQ(ListedNames(handles, CollectDeviceNodes()), c.order);
    // A second walk lists the same, on its own.
    EXPECT_EQ(ListedNames(handles, CollectDeviceNodes()), c.order);
  }
}

TEST(CollectDeviceNodes, EmptyWhenTheRootCannotBeLocated) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::BuildDefaultMachine(machine);
  ASSERT_FALSE(CollectDeviceNodes().empty());
  machine.devices.failLocate = true;
  EXPECT_TRUE(CollectDeviceNodes().empty());
  machine.devices.failLocate = false;
  ASSERT_FALSE(CollectDeviceNodes().empty());
  machine.faults.FailAlways(emu::Api::CM_Locate_DevNodeA);
  EXPECT_TRUE(CollectDeviceNodes().empty());
}

// The product's nodes sit below the root's first child, which the walk lists
// last; 1,500 other nodes put them past the 1,024th entry.
TEST(CollectDeviceNodes, ProductFoundPastTheFirst1024Nodes) {
  emu::Machine machine;
  emu::MachineScope scope(machine);
  emu::AddProduct(machine, 'E');
  const uint32_t other = machine.devices.Add(machine.devices.Root(), "ACPI\\PNP0A08\\0");
  for (int i = 0; i < 1500; ++i) {
    machine.devices.Add(other, "ACPI\\DEVICE" + std::to_string(i) + "\\0");
  }
  DEVINST drive = 0;
  const DEVINST usbDevice = ResolveUsbParent("E:\\", nullptr, &drive);
  ASSERT_NE(usbDevice, 0u);
  EXPECT_EQ(machine.devices.Find(usbDevice)->hardwareIds.front(), emu::kProductHardwareId);
  const std::vector<DEVINST> nodes = CollectDeviceNodes();
  EXPECT_EQ(nodes.size(), machine.devices.Size() - 1);
  size_t position = 0;
  while (position < nodes.size() && nodes[position] != drive) ++position;
  EXPECT_GT(position, 1024u);
  EXPECT_LT(position, nodes.size());
}

struct WideWalk {
  emu::Machine* machine = nullptr;
  DEVINST parent = 0;
  DEVINST drive = 0;
  size_t listed = 0;
};

void* ResolveOnThread(void* arg) {
  auto* walk = static_cast<WideWalk*>(arg);
  emu::MachineScope scope(*walk->machine);
  walk->parent = ResolveUsbParent("E:\\", nullptr, &walk->drive);
  walk->listed = CollectDeviceNodes().size();
  return nullptr;
}

// A hub with 100,000 devices before the product, walked on a thread with the
// 1 MiB stack of a Windows process. A walk that nests once per sibling runs
// out of that stack long before the product.
TEST(CollectDeviceNodes, HundredThousandSiblingsOnAOneMebibyteStack) {
  emu::Machine machine;
  const uint32_t hub = emu::UsbRootHub(machine);
  for (int i = 0; i < 100000; ++i) {
    machine.devices.Add(hub, "USB\\VID_1000&PID_2000\\" + std::to_string(i));
  }
  emu::AddProduct(machine, 'E');  // the USB device, then its CD-ROM node
  const uint32_t usbDevice = static_cast<uint32_t>(machine.devices.Size() - 1);
  ASSERT_EQ(machine.devices.Find(usbDevice)->hardwareIds.front(), emu::kProductHardwareId);

  WideWalk walk;
  walk.machine = &machine;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1u << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, ResolveOnThread, &walk), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  EXPECT_EQ(walk.parent, usbDevice);
  ASSERT_NE(machine.devices.Find(walk.drive), nullptr);
  EXPECT_EQ(machine.devices.Find(walk.drive)->parent, usbDevice);
  EXPECT_EQ(walk.listed, machine.devices.Size() - 1);
}

}  // namespace
