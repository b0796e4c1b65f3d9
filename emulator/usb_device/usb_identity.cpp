/*
 * Finds the USB ids and strings of a product by following its drive letter through the registry to
 * a storage node, then to that node's parent. IdentityOf begins with defaults and the bridge's
 * names and replaces the serial number and ids as far as the lookup gets, so a missing link yields
 * defaults instead of an error.
 */
#include "emulator/usb_device/usb_identity.h"

#include <cctype>

namespace usbdev {

namespace {

// Expects the tag and then exactly four hex digits, and writes *value only when all of them are
// valid. The position must not lie beyond the text, because compare would throw; the caller checks
// the length first.
bool HexField(const std::string& text, size_t at, const char* tag, uint16_t* value) {
  const std::string prefix(tag);
  if (text.compare(at, prefix.size(), prefix) != 0 || at + prefix.size() + 4 > text.size()) {
    return false;
  }
  uint16_t v = 0;
  for (size_t i = at + prefix.size(); i < at + prefix.size() + 4; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (c >= '0' && c <= '9') {
      v = static_cast<uint16_t>(v << 4 | (c - '0'));
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<uint16_t>(v << 4 | (c - 'A' + 10));
    } else {
      return false;
    }
  }
  *value = v;
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The mounted-devices text of a letter ("\??\USBSTOR#<device>#<instance>#{guid}").
std::string MountedDevicePath(emu::Machine& machine, char letter) {
  emu::RegKey* key = machine.registry.Find(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices");
  if (key == nullptr) return {};
  const emu::RegValue* value = key->FindValue(std::string("\\DosDevices\\") + letter + ":");
  if (value == nullptr) return {};
  std::string text;
  // Takes two bytes per character, low byte first. A character with a nonzero high byte becomes
  // '?', and an odd last byte is ignored.
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    text += value->data[i + 1] == 0 ? static_cast<char>(value->data[i]) : '?';
  }
  return text;
}

}  // namespace

bool ParseUsbHardwareId(const std::string& id, UsbIdentity* identity) {
  const std::string upper = Upper(id);
  // Parsing into a copy leaves the caller's identity untouched on failure. Without a revision
  // group, bcdDevice keeps the value it came with.
  UsbIdentity parsed = *identity;
  // The vendor part takes 8 + 4 characters and the product part 5 + 4, together 21; the revision
  // adds 9 for 30.
  if (upper.size() != 21 && upper.size() != 30) return false;
  if (!HexField(upper, 0, "USB\\VID_", &parsed.vendorId) ||
      !HexField(upper, 12, "&PID_", &parsed.productId)) {
    return false;
  }
  if (upper.size() == 30 && !HexField(upper, 21, "&REV_", &parsed.bcdDevice)) return false;
  *identity = parsed;
  return true;
}

UsbIdentity IdentityOf(emu::Machine& machine, const emu::ProductState& product) {
  UsbIdentity identity;
  identity.manufacturer = product.bridge->vendor;
  identity.product = product.bridge->product;
  identity.serial = "0123456789AB";

  // The USBSTOR node named by the letter's mounted-devices value, and the USB
  // device above it.
  const std::string path = MountedDevicePath(machine, product.letter);
  const size_t device = path.find('#');
  const size_t instance = device == std::string::npos ? device : path.find('#', device + 1);
  const size_t end = instance == std::string::npos ? instance : path.find('#', instance + 1);
  if (end == std::string::npos) return identity;
  const std::string deviceField = path.substr(device + 1, instance - device - 1);
  const std::string instanceField = path.substr(instance + 1, end - instance - 1);
  identity.serial = instanceField.substr(0, instanceField.find('&'));
  const uint32_t node = machine.devices.FindByDeviceId("USBSTOR\\" + Upper(deviceField) + "\\" +
                                                       Upper(instanceField));
  const emu::DevNode* storage = machine.devices.Find(node);
  const emu::DevNode* usb = storage != nullptr ? machine.devices.Find(storage->parent) : nullptr;
  if (usb != nullptr && !usb->hardwareIds.empty()) ParseUsbHardwareId(usb->hardwareIds.front(), &identity);
  return identity;
}

}  // namespace usbdev
