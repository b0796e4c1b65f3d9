// Fuzz entry: the USB/IP stream into the device program, any bytes, served
// by the product of the default machine. The same bytes given in small
// pieces get the same answers; a stream that ends between frames leaves a
// device that a fresh import serves as usual.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/machine_file.h"
#include "emulator/standard_machines.h"
#include "emulator/usb_device/usbip_server.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

namespace usbip_stream {

using Bytes = std::vector<uint8_t>;

// The default machine's product with the device program's layers around it.
struct Device {
  emu::Machine machine;
  emu::MachineFileInfo info;
  std::unique_ptr<usbdev::OpticalDriveUnit> unit;
  std::unique_ptr<usbdev::MassStorageDevice> device;
  std::unique_ptr<usbdev::UsbipServer> server;

  Device() {
    emu::BuildDefaultMachine(machine);
    info = emu::DescribeProducts(machine);
    FUZZ_CHECK(!info.products.empty());
    const emu::ProductState& product = info.products.front();
    const usbdev::UsbIdentity identity = usbdev::IdentityOf(machine, product);
    unit = std::make_unique<usbdev::OpticalDriveUnit>(machine, product.bridge, identity.serial);
    device = std::make_unique<usbdev::MassStorageDevice>(identity, *unit);
    server = std::make_unique<usbdev::UsbipServer>(*device);
  }
};

inline void PutBe32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline uint32_t Be32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

inline void Submit(Bytes& out, uint32_t seqnum, bool in, uint32_t endpoint, uint32_t length,
                   const Bytes& setup, const Bytes& data) {
  for (uint32_t v : {usbdev::kCmdSubmit, seqnum, 0x10002u, in ? 1u : 0u, endpoint, 0u, length, 0u, 0u, 0u}) {
    PutBe32(out, v);
  }
  Bytes packet = setup;
  packet.resize(8, 0);
  out.insert(out.end(), packet.begin(), packet.end());
  out.insert(out.end(), data.begin(), data.end());
}

// Plugged in again, configured, and one INQUIRY of 36 bytes: what the
// kernel does first with a device.
inline Bytes OrdinaryStart() {
  Bytes out{0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0, '1', '-', '1'};
  out.resize(40, 0);
  Submit(out, 0xF001, false, 0, 0, {0x00, 0x09, 0x01, 0x00, 0, 0, 0, 0}, {});
  Bytes cbw{'U', 'S', 'B', 'C', 0x34, 0x12, 0, 0, 36, 0, 0, 0, 0x80, 0, 6, 0x12, 0, 0, 0, 36, 0};
  cbw.resize(31, 0);
  Submit(out, 0xF002, false, 2, 31, {}, cbw);
  Submit(out, 0xF003, true, 1, 36, {}, {});
  Submit(out, 0xF004, true, 1, 13, {}, {});
  return out;
}

}  // namespace usbip_stream

inline int UsbipStream(const uint8_t* data, size_t size) {
  using usbip_stream::Bytes;
  // The whole input at once...
  usbip_stream::Device whole;
  Bytes answers;
  const bool sound = whole.server->Feed(data, size, answers);
  FUZZ_CHECK(sound == whole.server->error().empty());
  FUZZ_CHECK(sound || whole.server->error().rfind("malformed USB/IP stream: ", 0) == 0);

  // ...and in pieces of 1 to 61 bytes: the same answers and the same end.
  usbip_stream::Device pieces;
  Bytes answersInPieces;
  bool soundInPieces = true;
  for (size_t at = 0, n = 1; at < size && soundInPieces; at += n, n = n % 61 + 1) {
    n = std::min(n, size - at);
    soundInPieces = pieces.server->Feed(data + at, n, answersInPieces);
  }
  FUZZ_CHECK(soundInPieces == sound);
  FUZZ_CHECK(answersInPieces == answers);
  FUZZ_CHECK(pieces.server->error() == whole.server->error());
  if (!sound || whole.server->buffered() != 0) return 0;

  // Between frames: a fresh import serves the first command of a host.
  const Bytes start = usbip_stream::OrdinaryStart();
  Bytes reply;
  FUZZ_CHECK(whole.server->Feed(start.data(), start.size(), reply));
  const size_t importReply = 8 + usbdev::kUsbDeviceRecordLength;
  FUZZ_CHECK(reply.size() == importReply + 48 + 48 + 48 + 36 + 48 + 13);
  FUZZ_CHECK(usbip_stream::Be32(reply, 4) == 0);  // imported
  size_t at = importReply;
  for (uint32_t seqnum : {0xF001u, 0xF002u, 0xF003u, 0xF004u}) {
    FUZZ_CHECK(usbip_stream::Be32(reply, at) == usbdev::kRetSubmit);
    FUZZ_CHECK(usbip_stream::Be32(reply, at + 4) == seqnum);
    FUZZ_CHECK(usbip_stream::Be32(reply, at + 20) == 0);  // status
    at += 48 + usbip_stream::Be32(reply, at + 24) * (seqnum >= 0xF003u ? 1 : 0);
  }
  const Bytes inquiry = whole.info.products.front().bridge->InquiryData();
  const size_t dataAt = importReply + 48 + 48 + 48;
  FUZZ_CHECK(std::equal(inquiry.begin(), inquiry.begin() + 36, reply.begin() + static_cast<std::ptrdiff_t>(dataAt)));
  const Bytes csw(reply.end() - 13, reply.end());
  const Bytes good{'U', 'S', 'B', 'S', 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0};
  FUZZ_CHECK(csw == good);
  return 0;
}

}  // namespace fuzz
