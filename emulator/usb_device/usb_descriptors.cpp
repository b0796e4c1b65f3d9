/*
 * Builds the descriptors a host reads while it enumerates the device. Each one starts with its
 * length and type, and 16-bit fields go out low byte first through Low and High. Ids, release and
 * strings come from the identity passed in, and the rest is fixed. The string numbers in the
 * device descriptor have to match the indexes that StringDescriptor answers.
 */
#include "emulator/usb_device/usb_descriptors.h"

namespace usbdev {

namespace {

constexpr uint8_t kDeviceType = 1;
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kStringType = 3;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;
constexpr uint8_t kQualifierType = 6;
constexpr uint8_t kBulk = 2;
constexpr uint16_t kUsb20 = 0x0200;
constexpr uint8_t kControlMaxPacket = 64;

uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const UsbIdentity& identity) {
  return {18, kDeviceType, Low(kUsb20), High(kUsb20),
          0, 0, 0,  // class in the interface
          kControlMaxPacket,
          Low(identity.vendorId), High(identity.vendorId),
          Low(identity.productId), High(identity.productId),
          Low(identity.bcdDevice), High(identity.bcdDevice),
          1, 2, 3,  // manufacturer, product, serial number strings
          1};
}

std::vector<uint8_t> DeviceQualifierDescriptor() {
  return {10, kQualifierType, Low(kUsb20), High(kUsb20), 0, 0, 0, kControlMaxPacket, 1, 0};
}

std::vector<uint8_t> ConfigurationDescriptor() {
  // The total covers the descriptors that follow as well: 9 + 9 + 7 + 7 = 32. A descriptor added
  // below must be added here too, or the host reads too little.
  const uint8_t total = 9 + 9 + 7 + 7;
  return {
      9, kConfigurationType, total, 0, 1 /* interfaces */, kConfigurationValue, 0,
      0xC0 /* self-powered: the drive has its own AC adapter */, 1 /* 2 mA */,
      9, kInterfaceType, 0, 0, 2 /* endpoints */, kMassStorageClass, kScsiTransparentSubclass,
      kBulkOnlyProtocol, 0,
      7, kEndpointType, kBulkInEndpoint, kBulk, Low(kBulkMaxPacket), High(kBulkMaxPacket), 0,
      7, kEndpointType, kBulkOutEndpoint, kBulk, Low(kBulkMaxPacket), High(kBulkMaxPacket), 0,
  };
}

std::optional<std::vector<uint8_t>> StringDescriptor(const UsbIdentity& identity, uint8_t index) {
  if (index == 0) return std::vector<uint8_t>{4, kStringType, 0x09, 0x04};
  const std::string* text = nullptr;
  if (index == 1) text = &identity.manufacturer;
  if (index == 2) text = &identity.product;
  if (index == 3) text = &identity.serial;
  if (text == nullptr) return std::nullopt;
  // UTF-16LE of ASCII text; the length byte limits a string to 126 units.
  const size_t units = text->size() < 126 ? text->size() : 126;
  // Two header bytes plus two per unit: 12 characters give 26, and 126 give 254. One unit more
  // would make 256, which does not fit the length byte.
  std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * units), kStringType};
  for (size_t i = 0; i < units; ++i) {
    const unsigned char c = static_cast<unsigned char>((*text)[i]);
    out.push_back(c < 0x80 ? c : '?');
    out.push_back(0);
  }
  return out;
}

}  // namespace usbdev
