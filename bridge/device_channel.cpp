// The device channel: its open and close, and the lock and the request
// block that each command goes through.
#include "bridge/device_channel.h"

#include <cstring>

#include "platform/request_memory.h"

DeviceChannel::LockGuard::LockGuard(ChannelLock* lock) : lock_(lock), granted_(false) {
  // No lock yet (during the open): nothing to take, and nothing to give back.
  if (lock_ == nullptr) return;
  granted_ = TakeChannelLock(lock_);
}

DeviceChannel::LockGuard::~LockGuard() { Release(); }

void DeviceChannel::LockGuard::Release() {
  // A wait that was not granted left nothing to give back.
  if (granted_ && GiveBackChannelLock(lock_)) granted_ = false;
}

DeviceChannel::~DeviceChannel() { Close(); }

void DeviceChannel::ReleaseRequest() {
  if (request_ == nullptr) return;
  LockGuard guard(lock_);
  if (request_ != nullptr) {
    FreeRequestBlock(request_);
    request_ = nullptr;
  }
}

bool DeviceChannel::AllocateRequest() {
  LockGuard guard(lock_);
  ReleaseRequest();  // takes the lock a second time: it is re-entrant
  void* block = AllocateRequestBlock(sizeof(ScsiCommand));
  if (block == nullptr) return false;
  request_ = static_cast<ScsiCommand*>(block);
  return true;
}

void DeviceChannel::Close() {
  transport_.reset();
  ReleaseRequest();
  if (lock_ != nullptr) DestroyChannelLock(lock_);
  lock_ = nullptr;
  if (inquiryBuffer_ != nullptr) FreeRequestBlock(inquiryBuffer_);
  inquiryBuffer_ = nullptr;
}

bool DeviceChannel::Open(std::unique_ptr<ScsiTransport> transport) {
  Close();
  if (transport == nullptr) return false;
  transport_ = std::move(transport);

  if (!AllocateRequest()) {
    Close();
    return false;
  }

  lock_ = CreateChannelLock();
  if (lock_ == nullptr) {
    Close();
    return false;
  }

  // Without a buffer there is nowhere to read the INQUIRY data to, and the
  // open still succeeds.
  inquiryBuffer_ = static_cast<uint8_t*>(AllocateRequestBlock(kOpenInquiryLength));
  if (inquiryBuffer_ != nullptr) {
    (void)ScsiInquiry(*this, inquiryBuffer_, static_cast<uint8_t>(kOpenInquiryLength));
  }
  return true;
}

ScsiResult DeviceChannel::Execute(const ScsiCommand& command) {
  if (transport_ == nullptr || request_ == nullptr || command.cdbLength > kScsiCdbMax) {
    return NotDeliveredResult();
  }
  LockGuard guard(lock_);
  *request_ = command;
  return transport_->Execute(*request_);
}

ScsiResult ScsiInquiry(DeviceChannel& channel, uint8_t* buffer, uint8_t length) {
  // The LUN bits of byte 1 are the transport's to set (ASPI sets them in its
  // copy of every command block; the pass-through's LUN is 0).
  return channel.Execute(InquiryCommand(buffer, length));
}
