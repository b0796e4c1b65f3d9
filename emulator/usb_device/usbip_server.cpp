/*
 * Serves the device side of USB/IP as an incremental stream parser. ServeStream reads pieces and
 * passes them to Feed, which gathers them in input_ and calls Step until no whole frame is left;
 * Step hands over to Operation or Urb, which append their answers to out. A frame leaves input_
 * only when it is complete, so a piece may end anywhere. URBs need an earlier import, and a
 * malformed frame ends the session for good through failed_.
 */
#include "emulator/usb_device/usbip_server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "emulator/usb_device/usb_descriptors.h"

namespace usbdev {

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutBe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Fills a field of fixed width: shorter text is padded with zeros, and longer text is cut without
// a terminating zero.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void OperationHeader(std::vector<uint8_t>& out, uint16_t code, uint32_t status) {
  PutBe16(out, kUsbipVersion);
  PutBe16(out, code);
  PutBe32(out, status);
}

void ReturnHeader(std::vector<uint8_t>& out, uint32_t command, uint32_t seqnum) {
  PutBe32(out, command);
  PutBe32(out, seqnum);
  PutBe32(out, 0);  // devid, direction and endpoint are zero in answers
  PutBe32(out, 0);
  PutBe32(out, 0);
}

// The fields come to 20 + 5 * 4 + 8 = 48 bytes, the size of a URB header; the data read from the
// device follows directly.
void RetSubmit(std::vector<uint8_t>& out, const UrbCompletion& done) {
  ReturnHeader(out, kRetSubmit, done.seqnum);
  PutBe32(out, static_cast<uint32_t>(done.status));
  PutBe32(out, done.actualLength);
  PutBe32(out, 0);  // start frame
  PutBe32(out, 0);  // isochronous packets
  PutBe32(out, 0);  // error count
  out.insert(out.end(), 8, 0);
  out.insert(out.end(), done.dataIn.begin(), done.dataIn.end());
}

}  // namespace

UsbipServer::UsbipServer(MassStorageDevice& device) : device_(device) {}

// Returns false so that callers can pass the result straight on. Answers already appended to out
// remain there for the peer.
bool UsbipServer::Fail(const std::string& why) {
  failed_ = true;
  error_ = "malformed USB/IP stream: " + why;
  input_.clear();
  return false;
}

// Fixed layout of 256 + 32 + 3 * 4 + 3 * 2 + 6 = 312 bytes, used in both the device list and the
// import reply.
std::vector<uint8_t> UsbipServer::DeviceRecord() const {
  const UsbIdentity& id = device_.identity();
  std::vector<uint8_t> out;
  PutText(out, std::string("/sys/devices/platform/tk930s-usb-device/usb1/") + kBusId, 256);
  PutText(out, kBusId, 32);
  PutBe32(out, kBusNumber);
  PutBe32(out, kDeviceNumber);
  PutBe32(out, kSpeedHigh);
  PutBe16(out, id.vendorId);
  PutBe16(out, id.productId);
  PutBe16(out, id.bcdDevice);
  out.push_back(0);  // device class, subclass, protocol: per interface
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);  // not configured yet
  out.push_back(1);  // configurations
  out.push_back(1);  // interfaces
  return out;
}

bool UsbipServer::Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out) {
  if (failed_) return false;
  input_.insert(input_.end(), bytes, bytes + size);
  // One piece may hold several frames, so the loop runs until a step consumes nothing.
  bool progressed = true;
  while (progressed) {
    progressed = false;
    if (!Step(out, &progressed)) return false;
  }
  return true;
}

bool UsbipServer::Step(std::vector<uint8_t>& out, bool* progressed) {
  // Returning true with progressed still false means "wait for more bytes", here and in the
  // handlers below.
  if (input_.size() < 4) return true;
  // An operation begins with the protocol version; a URB header with its
  // command number, whose upper half is zero.
  const bool operation = Be16(input_.data()) != 0;
  if (operation) return Operation(out, progressed);
  if (!imported_) return Fail("URB traffic before the device was imported");
  return Urb(out, progressed);
}

bool UsbipServer::Operation(std::vector<uint8_t>& out, bool* progressed) {
  if (input_.size() < 8) return true;
  const uint16_t version = Be16(input_.data());
  const uint16_t code = Be16(input_.data() + 2);
  if (version != kUsbipVersion) return Fail("unknown protocol version " + std::to_string(version));
  if (code == kOpRequestDeviceList) {
    input_.erase(input_.begin(), input_.begin() + 8);
    OperationHeader(out, kOpReplyDeviceList, 0);
    PutBe32(out, 1);
    const std::vector<uint8_t> record = DeviceRecord();
    out.insert(out.end(), record.begin(), record.end());
    // The interface: class, subclass, protocol, padding.
    out.insert(out.end(), {kMassStorageClass, kScsiTransparentSubclass, kBulkOnlyProtocol, 0});
    *progressed = true;
    return true;
  }
  if (code == kOpRequestImport) {
    // The request is the 8-byte header plus a 32-byte bus id field.
    if (input_.size() < 40) return true;
    // The id may fill its field without a terminating zero, so strnlen stops at 32. It is copied
    // because the erase below removes the bytes it came from.
    const std::string busId(reinterpret_cast<const char*>(input_.data() + 8),
                            strnlen(reinterpret_cast<const char*>(input_.data() + 8), 32));
    input_.erase(input_.begin(), input_.begin() + 40);
    *progressed = true;
    // A wrong bus id gets a reply with status 1 and no device record. The stream goes on, and an
    // earlier import stays in force.
    if (busId != kBusId) {
      OperationHeader(out, kOpReplyImport, 1);
      return true;
    }
    // Plugged in (again): whatever the last import left behind is gone.
    device_.Unplug();
    imported_ = true;
    ++imports_;
    OperationHeader(out, kOpReplyImport, 0);
    const std::vector<uint8_t> record = DeviceRecord();
    out.insert(out.end(), record.begin(), record.end());
    return true;
  }
  return Fail("unknown operation code " + std::to_string(code));
}

bool UsbipServer::Urb(std::vector<uint8_t>& out, bool* progressed) {
  if (input_.size() < kUrbHeaderLength) return true;
  // This points into input_ and is valid only until the erase, so each field is read out before
  // then.
  const uint8_t* h = input_.data();
  const uint32_t command = Be32(h);
  const uint32_t seqnum = Be32(h + 4);
  const uint32_t direction = Be32(h + 12);
  const uint32_t endpoint = Be32(h + 16);
  if (command == kCmdUnlink) {
    const uint32_t target = Be32(h + 20);
    input_.erase(input_.begin(), input_.begin() + kUrbHeaderLength);
    ReturnHeader(out, kRetUnlink, seqnum);
    // A transfer still pending is dropped and never answered; one already
    // answered cannot be taken back.
    PutBe32(out, device_.Unlink(target) ? static_cast<uint32_t>(kUrbUnlinked) : 0);
    // Header, status and padding make 20 + 4 + 24 = 48 bytes, the same size as a submit answer
    // without data.
    out.insert(out.end(), 24, 0);
    *progressed = true;
    return true;
  }
  if (command != kCmdSubmit) return Fail("unknown command " + std::to_string(command));
  if (direction > 1) return Fail("direction " + std::to_string(direction));
  if (endpoint > 15) return Fail("endpoint " + std::to_string(endpoint));
  const uint32_t length = Be32(h + 24);
  const int32_t packets = static_cast<int32_t>(Be32(h + 32));
  // Checked on the header alone, before any payload is awaited, so an oversized length never makes
  // input_ collect that much.
  if (length > kMaxTransfer) return Fail("transfer of " + std::to_string(length) + " bytes");
  // A count of 0xFFFFFFFF reads as -1 and passes, since USB/IP uses it to mark transfers that are
  // not isochronous.
  if (packets > 0) return Fail("isochronous packets on a device without isochronous endpoints");
  const bool in = direction == 1;
  // Only an OUT transfer carries its bytes behind the header; for IN, the length is just what the
  // host will accept.
  const size_t payload = in ? 0 : length;
  // Nothing has been consumed yet, so the header is parsed again when more bytes arrive.
  if (input_.size() < kUrbHeaderLength + payload) return true;
  uint8_t setup[8];
  std::memcpy(setup, h + 40, 8);
  std::vector<uint8_t> dataOut(input_.begin() + kUrbHeaderLength,
                               input_.begin() + static_cast<std::ptrdiff_t>(kUrbHeaderLength + payload));
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(kUrbHeaderLength + payload));
  std::vector<UrbCompletion> done;
  device_.Submit(seqnum, static_cast<uint8_t>(endpoint), in, length, setup, std::move(dataOut), done);
  // Each completion is answered under its own sequence number. If there is none, the host gets no
  // answer to this submit for now.
  for (const UrbCompletion& completion : done) RetSubmit(out, completion);
  *progressed = true;
  return true;
}

bool ServeStream(int fd, UsbipServer& server, std::string* error) {
  std::vector<uint8_t> buffer(64 * 1024);
  std::vector<uint8_t> out;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // The peer closing the stream is the normal end, even if part of a frame is still waiting in
    // the server.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) return true;  // a signal asks the program to stop
      if (error) *error = std::string("cannot read the USB/IP stream: ") + std::strerror(errno);
      return false;
    }
    out.clear();
    // The result is acted on only after the write loop, so answers to frames before a malformed
    // one still reach the peer.
    const bool sound = server.Feed(buffer.data(), static_cast<size_t>(got), out);
    size_t written = 0;
    while (written < out.size()) {
      const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
      // Unlike the read above, an interrupted write is repeated, so that a signal does not cut an
      // answer short.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error) *error = std::string("cannot write the USB/IP stream: ") + std::strerror(errno);
        return false;
      }
      written += static_cast<size_t>(n);
    }
    if (!sound) {
      if (error) *error = server.error();
      return false;
    }
  }
}

}  // namespace usbdev
