// The device channel: the one open device, its transport, the request block
// and the lock that makes each command's fill-and-execute exclusive.
#include "bridge/DeviceChannel.h"

#include <cstdlib>
#include <cstring>

#include "platform/windows_api.h"

// Defined before the exit hook below, so that the hook runs before the
// channel's destructor.
DeviceChannel g_DeviceChannel;
ScsiResult SharedResult = {};

namespace {

constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kInquiryCdbLength = 6;

// Closes the channel when the process exits, in case nobody else did.
struct CloseAtExit {
  CloseAtExit() { std::atexit(CloseDeviceChannel); }
};

CloseAtExit g_closeAtExit;

}  // namespace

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
  }
}

int AllocateRequest() {
  DeviceChannel& channel = g_DeviceChannel;
  LockGuard guard(channel.lock);
  ReleaseRequest();  // takes the lock a second time: it is re-entrant
  void* block = VirtualAlloc(nullptr, sizeof(ScsiCommand), MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return 0;
  channel.request = static_cast<ScsiCommand*>(block);
  return 1;
}

void CloseDeviceChannel() {
  DeviceChannel& channel = g_DeviceChannel;
  channel.transport.reset();
  ReleaseRequest();
  if (channel.lock != nullptr) CloseHandle(channel.lock);
  if (channel.inquiryBuffer != nullptr) VirtualFree(channel.inquiryBuffer, 0, MEM_RELEASE);
  channel = DeviceChannel();
}

int OpenDeviceChannel(uint32_t driveIndex, const TransportOpener& openTransport) {
  // One channel at a time: a channel still open is closed first.
  CloseDeviceChannel();

  DeviceChannel& channel = g_DeviceChannel;
  channel.driveIndex = static_cast<int32_t>(driveIndex);
  channel.transport = openTransport();
  if (channel.transport == nullptr) {
    CloseDeviceChannel();
    return 0;
  }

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

int IssueChannelCommand(const ScsiCommand& command, ScsiResult* result) {
  DeviceChannel& channel = g_DeviceChannel;
  if (channel.driveIndex == -1) return 0;
  if (channel.transport == nullptr || channel.request == nullptr ||
      command.cdbLength > kScsiCdbMax) {
    return 0;
  }

  LockGuard guard(channel.lock);
  *channel.request = command;
  const ScsiResult outcome = channel.transport->Execute(*channel.request);
  if (result != nullptr) *result = outcome;
  return outcome.Good() ? 1 : 0;
}

int ScsiInquiry(uint8_t* buffer, uint8_t length, ScsiResult* result) {
  // The LUN bits of byte 1 are the transport's to set (ASPI sets them in its
  // copy of every command block; the pass-through's LUN is 0).
  const uint8_t cdb[kInquiryCdbLength] = {kInquiryOpcode, 0, 0, 0, length, 0};
  return IssueChannelCommand(DataInCommand(cdb, kInquiryCdbLength, buffer, length), result);
}
