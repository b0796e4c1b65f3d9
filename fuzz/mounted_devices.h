// Fuzz entry: the mounted-devices value of E: and the hint, through
// ResolveUsbParent over the emulated registry and a small device tree.
//
// Input: byte 0 selects the hint (0xFF: none; otherwise its length, modulo
// 32, taken from the bytes that follow; a zero byte ends it early, as for any
// C string); the rest is the value's data, stored as REG_BINARY.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "devloc/windows/drive_resolve.h"
#include "emulator/standard_machines.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

inline int MountedDevices(const uint8_t* data, size_t size) {
  bool haveHint = true;
  std::string hint;
  size_t at = 0;
  if (size > 0) {
    at = 1;
    if (data[0] == 0xFF) {
      haveHint = false;
    } else {
      const size_t length = std::min<size_t>(data[0] % 32, size - 1);
      hint.assign(reinterpret_cast<const char*>(data + 1), length);
      at += length;
    }
  }
  std::vector<uint8_t> value(data + at, data + size);

  // The product on E: (USB device with its USBSTOR CD-ROM child), an
  // internal drive on F:, and nodes a crafted value could aim at: one whose
  // ID holds a '/' (slash mode), one with an empty bus name, and one in mixed
  // case that no rebuilt identifier can equal.
  emu::Machine machine;
  emu::AddProduct(machine, 'E');
  emu::AddInternalOpticalDrive(machine, 'F');
  const uint32_t hub = emu::UsbRootHub(machine);
  const uint32_t other = machine.devices.Add(hub, "USB\\VID_FFFF&PID_0001\\12&0",
                                             {"USB\\VID_FFFF&PID_0001&REV_0100"});
  machine.devices.Add(other, "USBSTOR\\CDROM&VEN_A&PROD_DVD/RW&REV_2.1\\12&0");
  machine.devices.Add(other, "\\CDROM&VEN_A\\7");
  machine.devices.Add(other, "USBSTOR\\CdRom&Ven_A&Prod_B\\1");
  machine.registry.SetBinary(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices",
                             "\\DosDevices\\E:", value);

  OnFreshMachine(machine, [&] {
    constexpr DEVINST kUntouched = 0xDEADBEEF;
    DEVINST driveNode = kUntouched;
    const DEVINST parent = ResolveUsbParent("E:\\", haveHint ? hint.c_str() : nullptr, &driveNode);

    // The walk lists every node but the root exactly once.
    const uint32_t nodes = static_cast<uint32_t>(machine.devices.Size());
    const std::vector<DEVINST> walked = CollectDeviceNodes();
    FUZZ_CHECK(walked.size() == nodes - 1);
    const std::set<DEVINST> listed(walked.begin(), walked.end());
    FUZZ_CHECK(listed.size() == walked.size());
    FUZZ_CHECK(listed.count(machine.devices.Root()) == 0);
    FUZZ_CHECK(*listed.begin() >= 1 && *listed.rbegin() <= nodes);

    if (parent == 0) {
      // Every node of this tree has a parent: no result means no match.
      FUZZ_CHECK(driveNode == kUntouched);
      return;
    }
    // A match: a listed node whose parent is the result and whose ID, being
    // equal to an upper-cased identifier, has no lower-case letter and both
    // of the identifier's backslashes.
    FUZZ_CHECK(driveNode != kUntouched && listed.count(driveNode) == 1);
    const emu::DevNode* node = machine.devices.Find(driveNode);
    FUZZ_CHECK(node != nullptr && node->parent == parent);
    FUZZ_CHECK(std::none_of(node->deviceId.begin(), node->deviceId.end(),
                            [](char c) { return c >= 'a' && c <= 'z'; }));
    FUZZ_CHECK(std::count(node->deviceId.begin(), node->deviceId.end(), '\\') >= 2);
  });
  return 0;
}

}  // namespace fuzz
