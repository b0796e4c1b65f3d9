// The one connection to the product's bridge: the transport the selector
// chose, the channel's request block, the lock that makes each command's
// fill-and-execute exclusive, and the INQUIRY data read at open.
// Module-level state until the channel object is passed down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/windows_api.h"
#include "scsi/ScsiTransport.h"
#include "scsi/TransportSelector.h"

struct DeviceChannel {
  int32_t driveIndex = -1;  // -1 while closed: the only open/closed indicator
  TransportSelector selector;
  std::unique_ptr<ScsiTransport> transport;
  ScsiCommand* request = nullptr;
  HANDLE lock = nullptr;
  uint8_t* inquiryBuffer = nullptr;
};

constexpr uint32_t kOpenInquiryLength = 36;

// The channel, and the record that keeps the result of the last command of
// the bridge commands and of the callers that pass it.
extern DeviceChannel g_DeviceChannel;
extern ScsiResult SharedResult;

// Scoped holder of the channel lock for one command. It waits without a time
// limit and holds the lock only when the wait reports WAIT_OBJECT_0; the
// destructor gives back a held lock on every way out, exceptions included.
class LockGuard {
 public:
  explicit LockGuard(HANDLE lock);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool Granted() const { return granted_; }
  // Gives the lock back if it was granted; the flag clears when that works.
  void Release();

 private:
  HANDLE lock_;
  bool granted_;
};

// Makes the transport of a channel being opened; null when it cannot.
using TransportOpener = std::function<std::unique_ptr<ScsiTransport>()>;

// Opens the channel on the transport that openTransport makes (called once,
// after an open channel has been closed); driveIndex is kept as the channel's
// index (0 for a transport not bound to a drive letter). 1 when open; on
// failure the channel is closed and 0.
int OpenDeviceChannel(uint32_t driveIndex, const TransportOpener& openTransport);
// The same on the selector's transport for drive index 0 (A:) to 25 (Z:).
int OpenDeviceChannel(uint32_t driveIndex);
// Gives back the transport, the request block, the lock and the INQUIRY
// buffer and resets every field, the selector's platform answer included.
// Harmless on a closed channel; also run at process exit.
void CloseDeviceChannel();
// The channel's request block: 1 when allocated (a block held before is
// given back first), 0 otherwise.
int AllocateRequest();
void ReleaseRequest();

// One command through the request block under the lock: 1 when it ended
// Good, 0 otherwise. Its result is also stored in result when one is given.
// On a closed channel 0 at once, with nothing locked or sent and result
// untouched.
int IssueChannelCommand(const ScsiCommand& command, ScsiResult* result);
// Standard INQUIRY of length bytes; 1 when it ended Good.
int ScsiInquiry(uint8_t* buffer, uint8_t length, ScsiResult* result);
