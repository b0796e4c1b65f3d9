/*
 * Builds UTF-16 byte values for the mounted-devices key and plants device nodes in the emulated
 * machine.
 */
#include "tests/support/devloc_tree.h"

namespace tk930s_test {

std::vector<uint8_t> Utf16Bytes(const std::u16string& units) {
  std::vector<uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first: 'A' (0x0041) becomes 41 00. Surrogates are written unit by unit, unchecked.
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

std::u16string Widen(const std::string& ascii) {
  std::u16string out;
  // The unsigned type keeps a byte above 0x7F from being sign-extended.
  for (unsigned char c : ascii) out.push_back(c);
  return out;
}

void SetMountedValue(emu::Machine& machine, char letter, std::vector<uint8_t> bytes) {
  std::string name = "\\DosDevices\\";
  name += letter;
  name += ':';
  machine.registry.SetBinary(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices", name,
                             std::move(bytes));
}

Planted PlantWithParent(emu::Machine& machine, const std::string& deviceId) {
  Planted planted;
  // The tree's size goes into the parent's ID, and each call adds nodes, so the next parent gets a
  // different ID.
  const std::string parentId =
      "USB\\VID_1000&PID_" + std::to_string(machine.devices.Size()) + "\\PARENT";
  planted.parent = machine.devices.Add(machine.devices.Root(), parentId);
  planted.node = machine.devices.Add(planted.parent, deviceId);
  return planted;
}

}  // namespace tk930s_test
