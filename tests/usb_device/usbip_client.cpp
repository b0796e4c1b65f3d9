/*
 * Builds USB/IP frames as byte vectors, writes them to the client end of the stream and turns the
 * answers back into structs. Submit notes each sequence number with its direction, and Next looks
 * it up to learn whether data follows the answer's header. Control and Scsi pair each submit with
 * one Next, so they need a stream with no other answer outstanding. URBs are accepted only after
 * Import. Finish closes the client end, which lets the serving thread end, and only then reads
 * that thread's result.
 */
#include "tests/usb_device/usbip_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emulator/standard_machines.h"
#include "emulator/usb_device/usb_identity.h"

namespace tk930s_test {

namespace {

// USB/IP header words go most significant byte first: 0x00010002 is appended as 00 01 00 02.
void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The bulk-only wrappers inside the transfers are little-endian, unlike the USB/IP headers around
// them.
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// No bounds check: the caller makes sure that at + 4 bytes exist, as ParseCsw does by testing the
// size first.
uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

uint32_t Be32At(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

uint16_t Be16At(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Each layer is built on the one before it: machine, drive unit, mass storage device, server. The
// thread starts last, when all that it uses exists.
DeviceUnderTest::DeviceUnderTest(const std::string& machineText, bool unansweredStalls) {
  std::string error;
  if (machineText.empty()) {
    machine_ = std::make_unique<emu::Machine>();
    emu::BuildDefaultMachine(*machine_);
    info_ = emu::DescribeProducts(*machine_);
  } else {
    machine_ = emu::ParseMachineText(machineText, "test.json", ".", &info_, &error);
  }
  // Tested before front() is called, which needs at least one product. A constructor cannot return
  // a failure, so the process ends here.
  if (!machine_ || info_.products.empty()) {
    ADD_FAILURE() << "machine: " << error;
    std::abort();
  }
  const emu::ProductState& product = info_.products.front();
  const usbdev::UsbIdentity identity = usbdev::IdentityOf(*machine_, product);
  unit_ = std::make_unique<usbdev::OpticalDriveUnit>(*machine_, product.bridge, identity.serial);
  device_ = std::make_unique<usbdev::MassStorageDevice>(identity, *unit_);
  device_->SetUnansweredStalls(unansweredStalls);
  server_ = std::make_unique<usbdev::UsbipServer>(*device_);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  client_ = pair[0];
  serverFd_ = pair[1];
  // The shutdown after serving lets the client see end of stream while serverFd_ stays open; the
  // descriptor itself is closed in the destructor, after the join.
  thread_ = std::thread([this] {
    served_ = usbdev::ServeStream(serverFd_, *server_, &serveError_);
    ::shutdown(serverFd_, SHUT_RDWR);
  });
}

UsbipClient::~UsbipClient() {
  if (client_ >= 0) ::close(client_);
}

DeviceUnderTest::~DeviceUnderTest() {
  // Joins the thread before serverFd_ is closed and the members it uses are destroyed. It also
  // leaves client_ at -1, so the base destructor does not close the descriptor again.
  Finish();
  ::close(serverFd_);
}

bool DeviceUnderTest::Finish(std::string* error) {
  // Closing comes before the join because the server may be waiting for input, and the join would
  // then wait for it forever. The -1 makes a second call harmless.
  if (client_ >= 0) {
    ::close(client_);
    client_ = -1;
  }
  if (thread_.joinable()) thread_.join();
  // served_ and serveError_ are written by the thread without a lock, so they may be read only
  // after the join.
  if (error) *error = serveError_;
  return served_;
}

void UsbipClient::Send(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last one stopped.
  while (sent < bytes.size()) {
    const ssize_t n = ::write(client_, bytes.data() + sent, bytes.size() - sent);
    ASSERT_GT(n, 0) << "the device end is closed";
    sent += static_cast<size_t>(n);
  }
}

// The limit applies to each wait, so it starts anew with every piece that arrives. On failure the
// bytes received so far are returned, and callers check the size.
std::vector<uint8_t> UsbipClient::Receive(size_t n, int timeoutMs) {
  std::vector<uint8_t> out(n);
  size_t have = 0;
  while (have < n) {
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) {
      ADD_FAILURE() << "no answer: " << have << " of " << n << " bytes within " << timeoutMs << " ms";
      out.resize(have);
      return out;
    }
    const ssize_t got = ::read(client_, out.data() + have, n - have);
    if (got <= 0) {
      ADD_FAILURE() << "end of stream after " << have << " of " << n << " bytes";
      out.resize(have);
      return out;
    }
    have += static_cast<size_t>(got);
  }
  return out;
}

bool UsbipClient::Silent(int timeoutMs) {
  pollfd p{client_, POLLIN, 0};
  // End of stream also wakes poll, so a closed connection does not count as silent.
  return ::poll(&p, 1, timeoutMs) == 0;
}

// An answer still unread makes this false and loses its first byte, so pending answers are to be
// received first.
bool UsbipClient::Closed(int timeoutMs) {
  pollfd p{client_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  uint8_t byte;
  return ::read(client_, &byte, 1) == 0;
}

std::vector<uint8_t> UsbipClient::Import(const std::string& busId) {
  std::vector<uint8_t> request{0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
  // The bus id fills a fixed field of 32 bytes, zero-padded, which makes the request 40 bytes
  // long.
  for (size_t i = 0; i < 32; ++i) request.push_back(i < busId.size() ? static_cast<uint8_t>(busId[i]) : 0);
  Send(request);
  std::vector<uint8_t> reply = Receive(8);
  // The device record follows only when the status word at offset 4 is zero; waiting for it after
  // a refusal would run into the time limit.
  if (reply.size() == 8 && Be32At(reply, 4) == 0) {
    const std::vector<uint8_t> record = Receive(usbdev::kUsbDeviceRecordLength);
    reply.insert(reply.end(), record.begin(), record.end());
  }
  submits_.clear();
  return reply;
}

void UsbipClient::Plug() {
  const std::vector<uint8_t> reply = Import();
  // The full length shows that the import was accepted, since a refusal is 8 bytes long.
  ASSERT_EQ(reply.size(), 8 + usbdev::kUsbDeviceRecordLength);
  const Ret configured = Control(0x00, 0x09, 1, 0, 0);
  ASSERT_EQ(configured.status, 0);
}

// The frame is ten words and the 8 setup bytes, 48 in all, then any OUT data. The length field is
// sent as given and not compared with dataOut.
uint32_t UsbipClient::Submit(uint8_t endpoint, bool in, uint32_t length,
                                 const std::vector<uint8_t>& setup, const std::vector<uint8_t>& dataOut) {
  const uint32_t seqnum = nextSeq_++;
  std::vector<uint8_t> frame;
  PutBe32(frame, usbdev::kCmdSubmit);
  PutBe32(frame, seqnum);
  PutBe32(frame, usbdev::kBusNumber << 16 | usbdev::kDeviceNumber);
  PutBe32(frame, in ? 1 : 0);
  PutBe32(frame, endpoint);
  PutBe32(frame, 0);  // transfer flags
  PutBe32(frame, length);
  PutBe32(frame, 0);  // start frame
  PutBe32(frame, 0);  // packets
  PutBe32(frame, 0);  // interval
  std::vector<uint8_t> packet = setup;
  // Bulk transfers pass an empty setup, but the header keeps its 8 bytes, so they are sent as
  // zeros.
  packet.resize(8, 0);
  frame.insert(frame.end(), packet.begin(), packet.end());
  frame.insert(frame.end(), dataOut.begin(), dataOut.end());
  submits_.emplace_back(seqnum, in);
  Send(frame);
  return seqnum;
}

// The request has a sequence number of its own; the one to cancel goes in the sixth word. It is
// not noted in submits_, as its answer is a header alone.
uint32_t UsbipClient::Unlink(uint32_t seqnum) {
  const uint32_t own = nextSeq_++;
  std::vector<uint8_t> frame;
  PutBe32(frame, usbdev::kCmdUnlink);
  PutBe32(frame, own);
  PutBe32(frame, usbdev::kBusNumber << 16 | usbdev::kDeviceNumber);
  PutBe32(frame, 0);
  PutBe32(frame, 0);
  PutBe32(frame, seqnum);
  frame.resize(usbdev::kUrbHeaderLength, 0);
  Send(frame);
  return own;
}

Ret UsbipClient::Next(int timeoutMs) {
  Ret ret;
  ret.header = Receive(usbdev::kUrbHeaderLength, timeoutMs);
  if (ret.header.size() != usbdev::kUrbHeaderLength) return ret;
  ret.command = Be32At(ret.header, 0);
  ret.seqnum = Be32At(ret.header, 4);
  // The status is signed on the wire: 0xFFFFFFE0 reads as -32.
  ret.status = static_cast<int32_t>(Be32At(ret.header, 20));
  ret.actualLength = Be32At(ret.header, 24);
  if (ret.command == usbdev::kRetSubmit) {
    for (const auto& submit : submits_) {
      // For an OUT submit actualLength counts the bytes taken and no data follows, so reading them
      // would swallow the next answer's header.
      if (submit.first == ret.seqnum && submit.second && ret.actualLength > 0) {
        ret.data = Receive(ret.actualLength);
      }
    }
  }
  return ret;
}

Ret UsbipClient::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             uint16_t length) {
  const std::vector<uint8_t> setup{requestType, request,
                                   static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                                   static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  // Bit 7 of the request type means device to host. No OUT data can be passed here, so
  // host-to-device requests are for length 0.
  const uint32_t seqnum = Submit(0, (requestType & 0x80) != 0, length, setup);
  Ret ret = Next();
  EXPECT_EQ(ret.seqnum, seqnum);
  return ret;
}

std::vector<uint8_t> UsbipClient::Cbw(const std::vector<uint8_t>& cdb, bool in, uint32_t length,
                                          uint32_t tag, uint8_t lun) {
  std::vector<uint8_t> cbw;
  PutLe32(cbw, 0x43425355);
  PutLe32(cbw, tag);
  PutLe32(cbw, length);
  cbw.push_back(in ? 0x80 : 0x00);
  cbw.push_back(lun);
  // The command's length before padding; the resize below then fills its field up to 16 bytes, 31
  // for the whole wrapper.
  cbw.push_back(static_cast<uint8_t>(cdb.size()));
  cbw.insert(cbw.end(), cdb.begin(), cdb.end());
  cbw.resize(31, 0);
  return cbw;
}

Csw UsbipClient::ParseCsw(const std::vector<uint8_t>& bytes) {
  Csw csw;
  // With a wrong size the default Csw is returned, whose status 0xFF differs from a successful 0.
  if (bytes.size() != 13) {
    ADD_FAILURE() << "a status wrapper of " << bytes.size() << " bytes";
    return csw;
  }
  csw.signature = Le32At(bytes, 0);
  csw.tag = Le32At(bytes, 4);
  csw.residue = Le32At(bytes, 8);
  csw.status = bytes[12];
  return csw;
}

// Commands and OUT data go to endpoint 2, IN data and the status come from endpoint 1. Each phase
// is answered before the next is sent, and length 0 skips the data phase.
ScsiResult UsbipClient::Scsi(const std::vector<uint8_t>& cdb, bool in, uint32_t length,
                                 const std::vector<uint8_t>& dataOut) {
  ScsiResult result;
  const uint32_t tag = nextTag_++;
  Submit(2, false, 31, {}, Cbw(cdb, in, length, tag));
  const Ret taken = Next();
  EXPECT_EQ(taken.status, 0) << "command block not taken";
  EXPECT_EQ(taken.actualLength, 31u);
  if (length > 0) {
    Submit(in ? 1 : 2, in, length, {}, in ? std::vector<uint8_t>() : dataOut);
    const Ret data = Next();
    EXPECT_EQ(data.status, 0) << "data phase";
    result.data = data.data;
  }
  Submit(1, true, 13, {});
  const Ret status = Next();
  EXPECT_EQ(status.status, 0) << "status phase";
  result.csw = ParseCsw(status.data);
  EXPECT_EQ(result.csw.signature, 0x53425355u);
  EXPECT_EQ(result.csw.tag, tag);
  return result;
}

}  // namespace tk930s_test
