#include "bench/bench_machines.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/standard_machines.h"
#include "win32/windows_api.h"

namespace bench {

namespace {

constexpr char kLastLetter = 'Z';
constexpr size_t kMaxCdromLetters = 23;  // D: to Z:
constexpr size_t kBushyFanOut = 8;

// Device IDs of the length and form of software and ACPI devices.
std::string FillerId(size_t index) {
  char id[96];
  std::snprintf(id, sizeof id,
                "SWD\\MMDEVAPI\\{0.0.1.00000000}.{%08zx-6a21-4c5e-9f3a-1d07c2b8e4a9}", index);
  return id;
}

// A balanced tree of count nodes, node 0 on top: the nodes in the order the
// walk of the device tree lists them, node 0 excluded. The first child's
// subtree comes after those of its later siblings.
std::vector<size_t> BushyWalkOrder(size_t count) {
  struct Visit {
    size_t node;
    bool laterSiblings;
  };
  auto firstChild = [&](size_t node) { return kBushyFanOut * node + 1; };
  auto isLastChild = [&](size_t node) { return (node - 1) % kBushyFanOut == kBushyFanOut - 1; };
  std::vector<size_t> order;
  order.reserve(count);
  std::vector<Visit> work{{0, false}};
  while (!work.empty()) {
    const Visit visit = work.back();
    work.pop_back();
    if (visit.laterSiblings) {
      const size_t next = visit.node + 1;
      if (isLastChild(visit.node) || next >= count) continue;
      order.push_back(next);
      work.push_back({next, true});
      work.push_back({next, false});
    } else {
      const size_t next = firstChild(visit.node);
      if (next >= count) continue;
      order.push_back(next);
      work.push_back({next, false});
      work.push_back({next, true});
    }
  }
  return order;
}

void AddFiller(emu::DeviceTree& tree, TreeShape shape, size_t count) {
  if (count == 0) return;
  // The filler hangs below one node after the USB controller among the
  // root's children.
  std::vector<uint32_t> handle(count, 0);
  handle[0] = tree.Add(tree.Root(), "ROOT\\BENCH_BUS\\0000");
  if (shape == TreeShape::BushyWalkOrder) {
    // Children are created in their order below each parent, so the shape
    // is that of Bushy; only the handles follow the walk.
    for (size_t node : BushyWalkOrder(count)) {
      handle[node] = tree.Add(handle[(node - 1) / kBushyFanOut], FillerId(node));
    }
    return;
  }
  for (size_t i = 1; i < count; ++i) {
    uint32_t parent = handle[0];
    switch (shape) {
      case TreeShape::Wide:
      case TreeShape::BushyWalkOrder:
        break;
      case TreeShape::Bushy:
        parent = handle[(i - 1) / kBushyFanOut];
        break;
      case TreeShape::Deep:
        parent = handle[i - 1];
        break;
    }
    handle[i] = tree.Add(parent, FillerId(i));
  }
}

}  // namespace

const char* ToString(TreeShape shape) {
  switch (shape) {
    case TreeShape::Wide:
      return "wide";
    case TreeShape::Bushy:
      return "bushy";
    case TreeShape::Deep:
      return "deep";
    case TreeShape::BushyWalkOrder:
      return "bushy-walk";
  }
  return "?";
}

size_t ScanMachineMinimumNodes(size_t cdromLetters) {
  // The root, the USB controller and its root hub, and per drive its USB
  // device and CD-ROM node.
  return 3 + 2 * cdromLetters;
}

ScanMachine BuildScanMachine(TreeShape shape, size_t nodes, size_t cdromLetters) {
  if (cdromLetters < 1 || cdromLetters > kMaxCdromLetters) {
    throw std::invalid_argument("1 to 23 CD-ROM drive letters");
  }
  if (nodes < ScanMachineMinimumNodes(cdromLetters)) {
    throw std::invalid_argument("too few nodes for the drives");
  }
  ScanMachine scan;
  scan.machine = std::make_unique<emu::Machine>();
  emu::Machine& machine = *scan.machine;
  machine.AddDrive('C', DRIVE_FIXED);
  emu::UsbRootHub(machine);  // the root's first child
  const char first = static_cast<char>(kLastLetter - (cdromLetters - 1));
  for (char letter = first; letter < kLastLetter; ++letter) emu::AddOtherMakersUsbDrive(machine, letter);
  scan.productLetter = kLastLetter;
  scan.product = emu::AddProduct(machine, kLastLetter);
  scan.product->cis[2] = 0x00;  // "VD3CIS" broken: the run stops after the CIS read
  AddFiller(machine.devices, shape, nodes - machine.devices.Size());
  if (machine.devices.Size() != nodes) throw std::logic_error("node count");
  return scan;
}

UpdateMachine BuildUpdateMachine() {
  UpdateMachine update;
  update.machine = std::make_unique<emu::Machine>();
  emu::Machine& machine = *update.machine;
  emu::BuildDefaultMachine(machine);
  for (const auto& drive : machine.drives) {
    if (auto bridge = std::dynamic_pointer_cast<emu::Tk930sBridge>(drive.second.target)) {
      update.product = bridge;
    }
  }
  if (!update.product) throw std::logic_error("the default machine has no product");
  machine.dialogResponder = [](const emu::DialogRecord& dialog) {
    return (dialog.flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
  };
  return update;
}

}  // namespace bench
