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

// Scoped holder of the channel lock for one command.
class LockGuard {
 public:
  explicit LockGuard(HANDLE lock);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool Granted() const { return granted_; }

 private:
  HANDLE lock_;
  bool granted_;
};

int OpenDeviceChannel(uint32_t driveIndex);
void CloseDeviceChannel();
int AllocateRequest();
void ReleaseRequest();

int IssueChannelCommand(uint8_t cdbLength, const uint8_t cdb[16], uint32_t dataLength,
                        uint8_t* dataBuffer, uint8_t flags, ScsiResult* result);
int ScsiInquiry(uint8_t* buffer, uint8_t length, ScsiResult* result);
