// The product's USB descriptors: a high-speed device with one configuration
// and one bulk-only mass-storage interface (SCSI transparent command set),
// bulk IN endpoint 1 and bulk OUT endpoint 2 of 512 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/usb_device/usb_identity.h"

namespace usbdev {

constexpr uint8_t kBulkInEndpoint = 0x81;
constexpr uint8_t kBulkOutEndpoint = 0x02;
constexpr uint32_t kBulkMaxPacket = 512;
constexpr uint8_t kConfigurationValue = 1;

constexpr uint8_t kMassStorageClass = 0x08;
constexpr uint8_t kScsiTransparentSubclass = 0x06;
constexpr uint8_t kBulkOnlyProtocol = 0x50;

std::vector<uint8_t> DeviceDescriptor(const UsbIdentity& identity);
std::vector<uint8_t> DeviceQualifierDescriptor();
// The configuration with its interface and endpoint descriptors.
std::vector<uint8_t> ConfigurationDescriptor();
// Index 0: the language list (US English); 1 to 3: manufacturer, product,
// serial number. Nothing for other indexes.
std::optional<std::vector<uint8_t>> StringDescriptor(const UsbIdentity& identity, uint8_t index);

}  // namespace usbdev
