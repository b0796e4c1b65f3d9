#include "tests/support/bridge_channel.h"

#include <stdexcept>

#include "scsi/windows/transport_selector.h"

namespace tk930s_test {

std::string ChannelFieldsNotClosed(const DeviceChannel& c) {
  std::string wrong;
  // Each check appends to one list, so a single failure message can read "open, lock".
  auto check = [&wrong](bool closed, const char* name) {
    if (!closed) wrong += std::string(wrong.empty() ? "" : ", ") + name;
  };
  check(!c.IsOpen(), "open");
  check(c.RequestBlock() == nullptr, "request block");
  check(c.Lock() == nullptr, "lock");
  check(c.OpenInquiryData() == nullptr, "inquiry buffer");
  return wrong;
}

// The lock's handle value is looked up among the current machine's objects; an unknown handle or
// one that is not a mutex gives null.
const emu::KernelObject* ChannelLock(const DeviceChannel& channel) {
  emu::KernelObject* object =
      emu::Current().FindObject(reinterpret_cast<uintptr_t>(channel.Lock()));
  return object != nullptr && object->kind == emu::ObjectKind::Mutex ? object : nullptr;
}

bool OpenOnDrive(DeviceChannel& channel, uint32_t driveIndex) {
  TransportSelector selector;
  return channel.Open(selector.OpenDrive(driveIndex));
}

ScriptedTransport::ScriptedTransport(std::shared_ptr<TransportScript> script,
                                     const DeviceChannel* channel)
    : script_(std::move(script)), channel_(channel) {}

// The script outlives the transport, so a test can still read this flag.
ScriptedTransport::~ScriptedTransport() { script_->destroyed = true; }

ScsiResult ScriptedTransport::Execute(const ScsiCommand& command) {
  RecordedCommand recorded;
  recorded.command = command;
  // The bytes are copied now because the caller may reuse its buffer after the call.
  if (command.Data() != nullptr) {
    recorded.data.assign(command.Data(), command.Data() + command.dataLength);
  }
  const emu::KernelObject* lock = channel_ != nullptr ? ChannelLock(*channel_) : nullptr;
  recorded.lockOwnerCount = lock != nullptr ? lock->ownerCount : 0;
  // Recording comes before the throw and the answer, so a failing command is in the script too.
  script_->commands.push_back(std::move(recorded));
  if (script_->throwOnExecute) throw std::runtime_error("transport failed");
  return script_->answer ? script_->answer(command) : GoodResult();
}

std::shared_ptr<TransportScript> OpenWithScriptedTransport(DeviceChannel& channel) {
  auto script = std::make_shared<TransportScript>();
  if (!channel.Open(std::make_unique<ScriptedTransport>(script, &channel))) {
    throw std::runtime_error("the channel did not open over the scripted transport");
  }
  // Opening has already run a command through Execute, answered Good since no answer was set yet.
  // Clearing makes the test's first command index 0.
  script->commands.clear();
  return script;
}

}  // namespace tk930s_test
