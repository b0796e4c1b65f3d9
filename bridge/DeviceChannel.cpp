// The device channel: the one open device, its transport, the shared request
// block and the lock that makes each command's clear-fill-execute exclusive.
#include "bridge/DeviceChannel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/windows_api.h"
#include "scsi/ScsiSupport_IoControl.h"
#include "scsi/ScsiSupport_WinASPI.h"

static_assert(sizeof(ScsiRequest) <= 0xFF, "the request size is kept in one byte");

namespace {

constexpr uint32_t kLastDriveIndex = 25;  // Z:
constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kInquiryCdbLength = 6;

constexpr DeviceChannel kClosedChannel = {-1, 0, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr};

// Closes the channel when the process exits, in case nobody else did.
struct CloseAtExit {
  CloseAtExit() { std::atexit(CloseDeviceChannel); }
};

CloseAtExit g_closeAtExit;

}  // namespace

DeviceChannel g_DeviceChannel = kClosedChannel;
ScsiResult SharedResult = {};

LockGuard::LockGuard(HANDLE lock) : lock_(lock), granted_(false) {
  // No lock yet (during the open): nothing to take, and nothing to give back.
  if (lock_ == nullptr) return;
  granted_ = WaitForSingleObject(lock_, INFINITE) == WAIT_OBJECT_0;
}

LockGuard::~LockGuard() { Release(); }

void LockGuard::Release() {
  // A wait that failed or found the mutex abandoned granted nothing to give back.
  if (granted_ && ReleaseMutex(lock_)) granted_ = false;
}

void ReleaseRequest() {
  DeviceChannel& channel = g_DeviceChannel;
  if (channel.request == nullptr) return;
  LockGuard guard(channel.lock);
  if (channel.request != nullptr) {
    VirtualFree(channel.request, 0, MEM_RELEASE);
    channel.request = nullptr;
    channel.requestSize = 0;
  }
}

int AllocateRequest() {
  DeviceChannel& channel = g_DeviceChannel;
  LockGuard guard(channel.lock);
  ReleaseRequest();  // takes the lock a second time: it is re-entrant
  void* block = VirtualAlloc(nullptr, sizeof(ScsiRequest), MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return 0;
  channel.request = static_cast<ScsiRequest*>(block);
  channel.senseLength = kChannelSenseLength;
  channel.requestSize = static_cast<uint8_t>(sizeof(ScsiRequest));
  return 1;
}

void CloseDeviceChannel() {
  DeviceChannel& channel = g_DeviceChannel;
  if (channel.transport != nullptr) {
    channel.transport->Release();
    delete channel.transport;
    channel.transport = nullptr;
  }
  ReleaseRequest();
  if (channel.lock != nullptr) CloseHandle(channel.lock);
  if (channel.inquiryBuffer != nullptr) VirtualFree(channel.inquiryBuffer, 0, MEM_RELEASE);
  channel = kClosedChannel;
}

int OpenDeviceChannel(uint32_t driveIndex) {
  if (driveIndex > kLastDriveIndex) return 0;
  // One channel at a time: a channel still open is closed first.
  CloseDeviceChannel();

  DeviceChannel& channel = g_DeviceChannel;
  channel.driveIndex = static_cast<int32_t>(driveIndex);
  if (IsWindowsNT()) {
    channel.transport = new (std::nothrow) CScsiSupport_IoControl();
  } else {
    channel.transport = new (std::nothrow) CScsiSupport_WinASPI();
  }
  if (channel.transport == nullptr) {
    CloseDeviceChannel();
    return 0;
  }

  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  if (!channel.transport->AttachDrive(driveIndex, &adapter, &target, &lun)) {
    CloseDeviceChannel();
    return 0;
  }
  channel.adapter = adapter;
  channel.target = target;
  channel.lun = lun;

  if (!AllocateRequest()) {
    CloseDeviceChannel();
    return 0;
  }

  channel.lock = CreateMutexA(nullptr, FALSE, nullptr);
  if (channel.lock == nullptr) {
    CloseDeviceChannel();
    return 0;
  }

  // The INQUIRY data of the open is kept but not examined; without a buffer
  // there is nowhere to read it to, and the open still succeeds.
  channel.inquiryBuffer =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, kOpenInquiryLength, MEM_COMMIT, PAGE_READWRITE));
  if (channel.inquiryBuffer != nullptr) {
    ScsiInquiry(channel.inquiryBuffer, static_cast<uint8_t>(kOpenInquiryLength), nullptr);
  }
  return 1;
}

int IssueChannelCommand(uint8_t cdbLength, const uint8_t cdb[16], uint32_t dataLength,
                        uint8_t* dataBuffer, uint8_t flags, ScsiResult* result) {
  DeviceChannel& channel = g_DeviceChannel;
  if (channel.driveIndex == -1) return 0;
  if (channel.transport == nullptr || channel.request == nullptr || cdbLength > kScsiCdbMax) {
    return 0;
  }

  LockGuard guard(channel.lock);
  ScsiRequest* request = channel.request;
  std::memset(request, 0, channel.requestSize);
  request->adapter = channel.adapter;
  request->target = channel.target;
  request->lun = channel.lun;
  request->flags = flags;
  request->dataLength = dataLength;
  request->dataBuffer = dataBuffer;
  request->cdbLength = cdbLength;
  request->senseLength = channel.senseLength;
  std::memcpy(request->cdb, cdb, kScsiCdbMax);
  return channel.transport->Execute(request, result);
}

int ScsiInquiry(uint8_t* buffer, uint8_t length, ScsiResult* result) {
  uint8_t cdb[kScsiCdbMax] = {};
  cdb[0] = kInquiryOpcode;
  cdb[1] = static_cast<uint8_t>(g_DeviceChannel.lun << 5);  // LUN in bits 5 to 7
  cdb[4] = length;
  return IssueChannelCommand(kInquiryCdbLength, cdb, length, buffer, kScsiFlagsDataIn, result);
}
