#include "emulator/usb_device/mass_storage_device.h"

#include <algorithm>
#include <cstring>

#include "emulator/usb_device/usb_descriptors.h"

namespace usbdev {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr size_t kCbwLength = 31;
constexpr size_t kCswLength = 13;
constexpr uint8_t kCswPassed = 0;
constexpr uint8_t kCswFailed = 1;

// Standard requests (bRequest) and features.
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kSetAddress = 0x05;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint16_t kEndpointHalt = 0;
// Mass-storage class requests.
constexpr uint8_t kBulkOnlyReset = 0xFF;
constexpr uint8_t kGetMaxLun = 0xFE;

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

UrbCompletion Answer(uint32_t seqnum, std::vector<uint8_t> data, uint32_t length) {
  UrbCompletion done;
  done.seqnum = seqnum;
  if (data.size() > length) data.resize(length);
  done.actualLength = static_cast<uint32_t>(data.size());
  done.dataIn = std::move(data);
  return done;
}

UrbCompletion Stall(uint32_t seqnum) {
  UrbCompletion done;
  done.seqnum = seqnum;
  done.status = kUrbStall;
  return done;
}

UrbCompletion NoRoom(uint32_t seqnum) {
  UrbCompletion done;
  done.seqnum = seqnum;
  done.status = kUrbNoRoom;
  return done;
}

}  // namespace

MassStorageDevice::MassStorageDevice(UsbIdentity identity, OpticalDriveUnit& unit)
    : identity_(std::move(identity)), unit_(unit) {}

void MassStorageDevice::Unplug() {
  pendingIn_.clear();
  pendingOut_.clear();
  configured_ = false;
  haltedIn_ = haltedOut_ = needsResetRecovery_ = false;
  ResetTransport();
  unit_.Reset();
}

void MassStorageDevice::ResetTransport() {
  stage_ = Stage::Command;
  data_.clear();
  cdb_.clear();
  sent_ = 0;
  zeroLengthPacketDue_ = false;
}

void MassStorageDevice::StallBoth() {
  // Transfers already waiting end with the stall when Pump runs next.
  haltedIn_ = haltedOut_ = true;
}

bool MassStorageDevice::Unlink(uint32_t seqnum) {
  for (auto* queue : {&pendingIn_, &pendingOut_}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (it->seqnum == seqnum) {
        queue->erase(it);
        return true;
      }
    }
  }
  return false;
}

void MassStorageDevice::Submit(uint32_t seqnum, uint8_t endpoint, bool in, uint32_t length,
                               const uint8_t setup[8], std::vector<uint8_t> dataOut,
                               std::vector<UrbCompletion>& done) {
  if (endpoint == 0) {
    done.push_back(Control(seqnum, setup, length));
    Pump(done);
    return;
  }
  const bool bulkIn = in && endpoint == (kBulkInEndpoint & 0x0F);
  const bool bulkOut = !in && endpoint == kBulkOutEndpoint;
  if (!configured_ || (!bulkIn && !bulkOut)) {
    done.push_back(Stall(seqnum));
    return;
  }
  // Whatever waits already was not ready when it came, so a new transfer
  // would wait too: past the bounds it is given back at once.
  std::deque<PendingUrb>& queue = bulkIn ? pendingIn_ : pendingOut_;
  size_t held = dataOut.size();
  for (const PendingUrb& urb : queue) held += urb.dataOut.size();
  if (queue.size() >= kMaxPendingTransfers || held > kMaxPendingBytes) {
    done.push_back(NoRoom(seqnum));
    return;
  }
  queue.push_back({seqnum, length, bulkIn ? std::vector<uint8_t>() : std::move(dataOut)});
  Pump(done);
}

UrbCompletion MassStorageDevice::Control(uint32_t seqnum, const uint8_t setup[8], uint32_t length) {
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
  const uint32_t wanted = std::min<uint32_t>(length, static_cast<uint32_t>(setup[6] | setup[7] << 8));
  const bool endpointIn = index == kBulkInEndpoint;
  const bool endpointOut = index == kBulkOutEndpoint;

  switch (requestType) {
    case 0x80:  // device to host, standard, device
      if (request == kGetDescriptor) {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t number = static_cast<uint8_t>(value);
        if (type == 1 && number == 0) return Answer(seqnum, DeviceDescriptor(identity_), wanted);
        if (type == 2 && number == 0) return Answer(seqnum, ConfigurationDescriptor(), wanted);
        if (type == 6 && number == 0) return Answer(seqnum, DeviceQualifierDescriptor(), wanted);
        if (type == 3) {
          if (auto text = StringDescriptor(identity_, number)) return Answer(seqnum, *text, wanted);
        }
        return Stall(seqnum);
      }
      if (request == kGetConfiguration) {
        return Answer(seqnum, {configured_ ? kConfigurationValue : uint8_t{0}}, wanted);
      }
      if (request == kGetStatus) return Answer(seqnum, {0x01, 0x00}, wanted);  // self-powered
      break;
    case 0x00:  // host to device, standard, device
      if (request == kSetAddress) return Answer(seqnum, {}, 0);
      if (request == kSetConfiguration && (value == 0 || value == kConfigurationValue)) {
        configured_ = value == kConfigurationValue;
        haltedIn_ = haltedOut_ = needsResetRecovery_ = false;
        ResetTransport();
        return Answer(seqnum, {}, 0);
      }
      break;
    case 0x81:  // device to host, standard, interface
      if (index != 0) break;
      if (request == kGetStatus) return Answer(seqnum, {0x00, 0x00}, wanted);
      if (request == kGetInterface && configured_) return Answer(seqnum, {0x00}, wanted);
      break;
    case 0x01:  // host to device, standard, interface
      if (request == kSetInterface && index == 0 && value == 0 && configured_) {
        return Answer(seqnum, {}, 0);
      }
      break;
    case 0x82:  // device to host, standard, endpoint
      if (request == kGetStatus && (endpointIn || endpointOut || index == 0)) {
        const bool halted = (endpointIn && haltedIn_) || (endpointOut && haltedOut_);
        return Answer(seqnum, {static_cast<uint8_t>(halted ? 1 : 0), 0x00}, wanted);
      }
      break;
    case 0x02:  // host to device, standard, endpoint
      if (value != kEndpointHalt || !(endpointIn || endpointOut)) break;
      if (request == kClearFeature) {
        // After an invalid command block the endpoints stay halted until
        // the host has done the class reset.
        if (!needsResetRecovery_) (endpointIn ? haltedIn_ : haltedOut_) = false;
        return Answer(seqnum, {}, 0);
      }
      if (request == kSetFeature) {
        (endpointIn ? haltedIn_ : haltedOut_) = true;
        return Answer(seqnum, {}, 0);
      }
      break;
    case 0x21:  // host to device, class, interface
      if (request == kBulkOnlyReset && index == 0 && value == 0 && wanted == 0) {
        // Halts stay as they are; the host clears them next.
        needsResetRecovery_ = false;
        ResetTransport();
        return Answer(seqnum, {}, 0);
      }
      break;
    case 0xA1:  // device to host, class, interface
      if (request == kGetMaxLun && index == 0 && value == 0) return Answer(seqnum, {0x00}, wanted);
      break;
    default:
      break;
  }
  return Stall(seqnum);
}

void MassStorageDevice::Pump(std::vector<UrbCompletion>& done) {
  // The oldest transfer of an endpoint is answered when the device has
  // something for it; a halted endpoint ends each one with a stall.
  auto step = [&](std::deque<PendingUrb>& queue, bool halted, auto serve) {
    if (queue.empty()) return false;
    UrbCompletion completion;
    if (halted) {
      completion = Stall(queue.front().seqnum);
    } else if (!serve(queue.front(), completion)) {
      return false;
    }
    queue.pop_front();
    done.push_back(std::move(completion));
    return true;
  };
  bool progress = true;
  while (progress) {
    const bool out = step(pendingOut_, haltedOut_,
                          [this](PendingUrb& urb, UrbCompletion& c) { return ServeOut(urb, c); });
    const bool in = step(pendingIn_, haltedIn_,
                         [this](PendingUrb& urb, UrbCompletion& c) { return ServeIn(urb, c); });
    progress = out || in;
  }
}

bool MassStorageDevice::ServeOut(PendingUrb& urb, UrbCompletion& completion) {
  completion.seqnum = urb.seqnum;
  if (stage_ == Stage::Command) {
    completion.actualLength = static_cast<uint32_t>(urb.dataOut.size());
    TakeCommandBlock(urb.dataOut);
    return true;
  }
  if (stage_ == Stage::DataOut) {
    const size_t room = expected_ - data_.size();
    const size_t n = std::min(room, urb.dataOut.size());
    data_.insert(data_.end(), urb.dataOut.begin(), urb.dataOut.begin() + static_cast<std::ptrdiff_t>(n));
    completion.actualLength = static_cast<uint32_t>(n);
    if (data_.size() == expected_) RunCommand();
    return true;
  }
  return false;  // the device is not ready to take data: the transfer waits
}

bool MassStorageDevice::ServeIn(const PendingUrb& urb, UrbCompletion& completion) {
  completion.seqnum = urb.seqnum;
  if (stage_ == Stage::DataIn) {
    const size_t left = data_.size() - sent_;
    if (left == 0 && !zeroLengthPacketDue_) {
      stage_ = Stage::Status;
    } else {
      const size_t n = std::min<size_t>(left, urb.length);
      completion.dataIn.assign(data_.begin() + static_cast<std::ptrdiff_t>(sent_),
                               data_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
      completion.actualLength = static_cast<uint32_t>(n);
      sent_ += n;
      if (n < urb.length) {
        // A short packet, or a zero-length one after a full last packet,
        // ends the transfer.
        stage_ = Stage::Status;
      } else if (sent_ == data_.size()) {
        // The transfer ended on a packet boundary short of what the host
        // asked for: a zero-length packet tells it so.
        zeroLengthPacketDue_ = sent_ < expected_ && sent_ % kBulkMaxPacket == 0;
        if (!zeroLengthPacketDue_) stage_ = Stage::Status;
      }
      return true;
    }
  }
  if (stage_ == Stage::Status) {
    std::vector<uint8_t> csw(kCswLength, 0);
    PutLe32(csw, 0, kCswSignature);
    PutLe32(csw, 4, tag_);
    PutLe32(csw, 8, residue_);
    csw[12] = cswStatus_;
    completion.dataIn = std::move(csw);
    if (completion.dataIn.size() > urb.length) completion.dataIn.resize(urb.length);
    completion.actualLength = static_cast<uint32_t>(completion.dataIn.size());
    ResetTransport();
    return true;
  }
  return false;
}

void MassStorageDevice::TakeCommandBlock(const std::vector<uint8_t>& block) {
  // A valid and meaningful block: 31 bytes, the signature, LUN 0, a block
  // length of 1 to 16 and no flag bits but the direction.
  const bool valid = block.size() == kCbwLength && Le32(block, 0) == kCbwSignature;
  const bool meaningful = valid && (block[12] & 0x7F) == 0 && block[13] == 0 && block[14] >= 1 &&
                          block[14] <= 16;
  if (!meaningful) {
    needsResetRecovery_ = true;
    StallBoth();
    return;
  }
  tag_ = Le32(block, 4);
  expected_ = Le32(block, 8);
  hostIn_ = (block[12] & 0x80) != 0;
  cdb_.assign(block.begin() + 15, block.begin() + 15 + block[14]);
  data_.clear();
  sent_ = 0;
  if (expected_ > kMaxCommandTransfer) {
    RefuseTransfer();
    return;
  }
  if (expected_ != 0 && !hostIn_) {
    stage_ = Stage::DataOut;
    return;
  }
  RunCommand();
}

void MassStorageDevice::RefuseTransfer() {
  // The device runs nothing and moves no data where the host expects some:
  // the data endpoint stalls, and once the host has cleared it the status
  // says the command failed with the whole transfer left over.
  unit_.RefuseTransfer();
  cswStatus_ = kCswFailed;
  residue_ = expected_;
  (hostIn_ ? haltedIn_ : haltedOut_) = true;
  stage_ = Stage::Status;
}

void MassStorageDevice::RunCommand() {
  const emu::DataDir dir = expected_ == 0 ? emu::DataDir::None : hostIn_ ? emu::DataDir::In : emu::DataDir::Out;
  std::vector<uint8_t> sent = dir == emu::DataDir::Out ? std::move(data_) : std::vector<uint8_t>();
  CommandOutcome outcome = unit_.Execute(cdb_, dir, expected_, sent);
  data_.clear();
  if (!outcome.answered) {
    if (unansweredStalls_) {
      needsResetRecovery_ = true;
      StallBoth();
      ResetTransport();
      return;
    }
    stage_ = Stage::Hung;  // until the host unlinks and resets
    return;
  }
  cswStatus_ = outcome.status == emu::kStatusGood ? kCswPassed : kCswFailed;
  if (dir == emu::DataDir::In) {
    data_ = std::move(outcome.dataIn);
    residue_ = expected_ - static_cast<uint32_t>(data_.size());
    sent_ = 0;
    zeroLengthPacketDue_ = data_.empty();
    stage_ = Stage::DataIn;
  } else {
    // Data out that the command did not take counts as not processed.
    residue_ = dir == emu::DataDir::Out && cswStatus_ != kCswPassed ? expected_ : 0;
    stage_ = Stage::Status;
  }
}

}  // namespace usbdev
