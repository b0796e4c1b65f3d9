// The one connection to the product's bridge: transport, shared request
// block, lock and the INQUIRY data read at open. Module-level state.
#pragma once

#include <cstdint>

#include "scsi/ScsiSupport.h"

struct DeviceChannel {
  int32_t driveIndex;  // -1 while closed: the only open/closed indicator
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  CScsiSupport* transport;
  ScsiRequest* request;
  uint8_t requestSize;
  uint8_t senseLength;
  HANDLE lock;
  uint8_t* inquiryBuffer;
};

constexpr uint8_t kChannelSenseLength = 18;
constexpr uint32_t kOpenInquiryLength = 36;

// The channel and the one result record of the vendor commands.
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

// Opens the channel on drive index 0 (A:) to 25 (Z:); an open channel is
// closed first. 1 when open; on failure the channel is closed and 0.
int OpenDeviceChannel(uint32_t driveIndex);
// Gives back the transport, the request block, the lock and the INQUIRY
// buffer and resets every field. Harmless on a closed channel; also run at
// process exit.
void CloseDeviceChannel();
int AllocateRequest();
void ReleaseRequest();

// One command through the shared request block under the lock; 0 at once,
// with nothing locked or sent, when the channel is closed.
int IssueChannelCommand(uint8_t cdbLength, const uint8_t cdb[16], uint32_t dataLength,
                        uint8_t* dataBuffer, uint8_t flags, ScsiResult* result);
// Standard INQUIRY of length bytes, with the channel's LUN in byte 1.
int ScsiInquiry(uint8_t* buffer, uint8_t length, ScsiResult* result);
