// The USB/IP device side of one stream: the device list and import
// operations, then the URB traffic (submit and unlink) of the imported
// device. A new import on the same stream means the device was unplugged
// and is plugged in again. Input is taken in any pieces; a malformed stream
// stops the session with a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/usb_device/mass_storage_device.h"

namespace usbdev {

constexpr uint16_t kUsbipVersion = 0x0111;
constexpr uint16_t kOpRequestDeviceList = 0x8005;
constexpr uint16_t kOpReplyDeviceList = 0x0005;
constexpr uint16_t kOpRequestImport = 0x8003;
constexpr uint16_t kOpReplyImport = 0x0003;
constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr size_t kUrbHeaderLength = 48;
constexpr size_t kUsbDeviceRecordLength = 312;
constexpr uint32_t kSpeedHigh = 3;
// The largest transfer one URB may ask for.
constexpr uint32_t kMaxTransfer = 4 * 1024 * 1024;
static_assert(kMaxPendingBytes >= kMaxTransfer, "a transfer of the largest size can wait on its endpoint");

// Where the device sits on the exporting side.
constexpr const char* kBusId = "1-1";
constexpr uint32_t kBusNumber = 1;
constexpr uint32_t kDeviceNumber = 2;

class UsbipServer {
 public:
  explicit UsbipServer(MassStorageDevice& device);

  // Takes bytes of the stream; answers are appended to out. False when the
  // stream is malformed: error() says why and the session is over.
  bool Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out);
  const std::string& error() const { return error_; }

  uint32_t imports() const { return imports_; }
  // Bytes of a frame that has not arrived whole yet.
  size_t buffered() const { return input_.size(); }

 private:
  bool Step(std::vector<uint8_t>& out, bool* progressed);
  bool Operation(std::vector<uint8_t>& out, bool* progressed);
  bool Urb(std::vector<uint8_t>& out, bool* progressed);
  bool Fail(const std::string& why);
  std::vector<uint8_t> DeviceRecord() const;

  MassStorageDevice& device_;
  std::vector<uint8_t> input_;
  bool imported_ = false;
  bool failed_ = false;
  uint32_t imports_ = 0;
  std::string error_;
};

// Serves one connected stream until the peer closes it. Returns false with
// error set when the stream was malformed or could not be read or written.
bool ServeStream(int fd, UsbipServer& server, std::string* error);

}  // namespace usbdev
