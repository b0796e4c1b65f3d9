// The one connection to the product's bridge: the transport it was opened
// with, the channel's request block, the lock that makes each command's
// fill-and-execute exclusive, and the INQUIRY data read at open.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/channel_lock.h"
#include "scsi/scsi_transport.h"

constexpr uint32_t kOpenInquiryLength = 36;

// Owned by the run that opens it, which closes it on every path before the
// process can end (a held interrupt ends it only after the run returned).
class DeviceChannel {
 public:
  // Scoped holder of the channel lock for one command. It waits without a
  // time limit and holds the lock only when the wait grants it; the
  // destructor gives back a held lock on every way out, exceptions
  // included.
  class LockGuard {
   public:
    explicit LockGuard(ChannelLock* lock);
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    bool Granted() const { return granted_; }
    // Gives the lock back if it was granted; the flag clears when that works.
    void Release();

   private:
    ChannelLock* lock_;
    bool granted_;
  };

  DeviceChannel() = default;
  ~DeviceChannel();
  DeviceChannel(const DeviceChannel&) = delete;
  DeviceChannel& operator=(const DeviceChannel&) = delete;

  // Opens the channel over transport (an open channel is closed first): the
  // request block, the lock, and the INQUIRY of the open, whose data is kept
  // but not examined. True when open; on false (no transport, or a block or
  // the lock could not be had) the channel is closed.
  [[nodiscard]] bool Open(std::unique_ptr<ScsiTransport> transport);
  // Gives back the transport, the request block, the lock and the INQUIRY
  // buffer. Harmless on a closed channel.
  void Close();
  bool IsOpen() const { return transport_ != nullptr; }

  // One command through the request block under the lock; returns that
  // command's result. On a closed channel, or for a CDB longer than 16
  // bytes, NotDelivered at once with nothing locked or sent.
  ScsiResult Execute(const ScsiCommand& command);

  // The request block: true when allocated (a block held before is given
  // back first).
  [[nodiscard]] bool AllocateRequest();
  void ReleaseRequest();

  // What the channel holds, for the tests that check it gives it all back.
  ChannelLock* Lock() const { return lock_; }
  const ScsiCommand* RequestBlock() const { return request_; }
  const uint8_t* OpenInquiryData() const { return inquiryBuffer_; }

 private:
  std::unique_ptr<ScsiTransport> transport_;
  ScsiCommand* request_ = nullptr;
  ChannelLock* lock_ = nullptr;
  uint8_t* inquiryBuffer_ = nullptr;
};

// Standard INQUIRY of length bytes through the channel; its result.
ScsiResult ScsiInquiry(DeviceChannel& channel, uint8_t* buffer, uint8_t length);
