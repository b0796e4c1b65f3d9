#include "tests/support/bridge_channel.h"

#include <stdexcept>

#include "scsi/ScsiSupport.h"

namespace bridge_test {

std::string ChannelFieldsNotClosed() {
  const DeviceChannel& c = g_DeviceChannel;
  std::string wrong;
  auto check = [&wrong](bool closed, const char* name) {
    if (!closed) wrong += std::string(wrong.empty() ? "" : ", ") + name;
  };
  check(c.driveIndex == -1, "drive index");
  check(c.adapter == 0, "adapter");
  check(c.target == 0, "target");
  check(c.lun == 0, "LUN");
  check(c.transport == nullptr, "transport");
  check(c.request == nullptr, "request block");
  check(c.requestSize == 0, "request size");
  check(c.senseLength == 0, "sense length");
  check(c.lock == nullptr, "lock");
  check(c.inquiryBuffer == nullptr, "inquiry buffer");
  return wrong;
}

const emu::KernelObject* ChannelLock() {
  emu::KernelObject* object =
      emu::Current().FindObject(reinterpret_cast<uintptr_t>(g_DeviceChannel.lock));
  return object != nullptr && object->kind == emu::ObjectKind::Mutex ? object : nullptr;
}

void ResetChannel() {
  CloseDeviceChannel();
  ResetWindowsNTCacheForTests();
}

ScriptedTransport::ScriptedTransport(std::shared_ptr<TransportScript> script)
    : script_(std::move(script)) {}

ScriptedTransport::~ScriptedTransport() { script_->destroyed = true; }

void ScriptedTransport::Release() { ++script_->releases; }

int ScriptedTransport::Execute(ScsiRequest* request, ScsiResult* result) {
  RecordedRequest recorded;
  recorded.request = *request;
  if (request->dataBuffer != nullptr) {
    recorded.data.assign(request->dataBuffer, request->dataBuffer + request->dataLength);
  }
  recorded.result = result;
  const emu::KernelObject* lock = ChannelLock();
  recorded.lockOwnerCount = lock != nullptr ? lock->ownerCount : 0;
  script_->requests.push_back(std::move(recorded));
  if (script_->throwOnExecute) throw std::runtime_error("transport failed");
  return script_->answer ? script_->answer(request, result) : 1;
}

std::shared_ptr<TransportScript> InstallScriptedTransport() {
  auto script = std::make_shared<TransportScript>();
  if (g_DeviceChannel.transport != nullptr) {
    g_DeviceChannel.transport->Release();
    delete g_DeviceChannel.transport;
  }
  g_DeviceChannel.transport = new ScriptedTransport(script);
  return script;
}

}  // namespace bridge_test
