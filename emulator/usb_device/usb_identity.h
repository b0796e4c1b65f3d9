// What the USB side of a product shows: the ids, the device release and the
// three strings, taken from the product's entry in its machine.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/machine.h"
#include "emulator/machine_file.h"

namespace usbdev {

struct UsbIdentity {
  uint16_t vendorId = 0x3A7C;
  uint16_t productId = 0x01D6;
  uint16_t bcdDevice = 0x0100;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// The identity of a product of a machine built from a machine file: ids and
// release from the first hardware ID of its USB device ("USB\VID_3A7C&
// PID_01D6&REV_0100"), manufacturer and product from its INQUIRY identity, the
// serial number from the device's instance ID (the part before '&').
UsbIdentity IdentityOf(emu::Machine& machine, const emu::ProductState& product);

// Reads "USB\VID_xxxx&PID_xxxx&REV_xxxx" (the revision group is optional);
// false when the text has another form.
bool ParseUsbHardwareId(const std::string& id, UsbIdentity* identity);

}  // namespace usbdev
