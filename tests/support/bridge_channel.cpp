#include "tests/support/bridge_channel.h"

#include <stdexcept>


namespace bridge_test {

std::string ChannelFieldsNotClosed() {
  const DeviceChannel& c = g_DeviceChannel;
  std::string wrong;
  auto check = [&wrong](bool closed, const char* name) {
    if (!closed) wrong += std::string(wrong.empty() ? "" : ", ") + name;
  };
  check(c.driveIndex == -1, "drive index");
  check(c.transport == nullptr, "transport");
  check(c.request == nullptr, "request block");
  check(c.lock == nullptr, "lock");
  check(c.inquiryBuffer == nullptr, "inquiry buffer");
  return wrong;
}

const emu::KernelObject* ChannelLock() {
  emu::KernelObject* object =
      emu::Current().FindObject(reinterpret_cast<uintptr_t>(g_DeviceChannel.lock));
  return object != nullptr && object->kind == emu::ObjectKind::Mutex ? object : nullptr;
}

void ResetChannel() { CloseDeviceChannel(); }

ScriptedTransport::ScriptedTransport(std::shared_ptr<TransportScript> script)
    : script_(std::move(script)) {}

ScriptedTransport::~ScriptedTransport() { script_->destroyed = true; }

ScsiResult ScriptedTransport::Execute(const ScsiCommand& command) {
  RecordedCommand recorded;
  recorded.command = command;
  if (command.Data() != nullptr) {
    recorded.data.assign(command.Data(), command.Data() + command.dataLength);
  }
  const emu::KernelObject* lock = ChannelLock();
  recorded.lockOwnerCount = lock != nullptr ? lock->ownerCount : 0;
  script_->commands.push_back(std::move(recorded));
  if (script_->throwOnExecute) throw std::runtime_error("transport failed");
  return script_->answer ? script_->answer(command) : GoodResult();
}

std::shared_ptr<TransportScript> InstallScriptedTransport() {
  auto script = std::make_shared<TransportScript>();
  g_DeviceChannel.transport = std::make_unique<ScriptedTransport>(script);
  return script;
}

}  // namespace bridge_test
