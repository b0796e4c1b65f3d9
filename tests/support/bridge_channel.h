// Helpers for tests of the device channel: its closed state, its lock as the
// emulated machine sees it, and a scripted transport that records every
// request handed to Execute.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/device_channel.h"
#include "emulator/machine.h"

namespace tk930s_test {

// Empty when every channel field has its closed value; otherwise names the
// fields that do not.
std::string ChannelFieldsNotClosed(const DeviceChannel& channel);

// The channel lock as a kernel object of the current machine, or null.
const emu::KernelObject* ChannelLock(const DeviceChannel& channel);

// Opens channel on drive index 0 (A:) to 25 (Z:) through a transport of a
// selector of its own, so that the system is asked for its platform afresh.
bool OpenOnDrive(DeviceChannel& channel, uint32_t driveIndex);

struct RecordedCommand {
  ScsiCommand command;            // as handed to Execute
  std::vector<uint8_t> data;      // the data buffer's bytes at that moment
  uint32_t lockOwnerCount = 0;    // how often the channel lock was held
};

struct TransportScript {
  std::vector<RecordedCommand> commands;
  // Answers a command; without one every command is Good.
  std::function<ScsiResult(const ScsiCommand&)> answer;
  bool throwOnExecute = false;
  bool destroyed = false;
};

// A transport that records what it is given (and how often the lock of
// channel, when given, was held) and answers from a script.
class ScriptedTransport : public ScsiTransport {
 public:
  ScriptedTransport(std::shared_ptr<TransportScript> script, const DeviceChannel* channel);
  ~ScriptedTransport() override;
  ScsiResult Execute(const ScsiCommand& command) override;

 private:
  std::shared_ptr<TransportScript> script_;
  const DeviceChannel* channel_;
};

// Opens channel (again) over a scripted transport and returns its script,
// with the INQUIRY of the open taken out of it.
std::shared_ptr<TransportScript> OpenWithScriptedTransport(DeviceChannel& channel);

}  // namespace tk930s_test
