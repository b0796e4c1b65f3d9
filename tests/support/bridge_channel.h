// Helpers for tests of the device channel: its closed state, its lock as the
// emulated machine sees it, and a scripted transport that records every
// request handed to Execute.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/DeviceChannel.h"
#include "emulator/machine.h"

namespace bridge_test {

// Empty when every channel field has its closed value; otherwise names the
// fields that do not.
std::string ChannelFieldsNotClosed();

// The channel lock as a kernel object of the current machine, or null.
const emu::KernelObject* ChannelLock();

// Closes the channel and forgets the cached platform answer, so that the next
// test starts on its own machine.
void ResetChannel();

struct RecordedRequest {
  ScsiRequest request;            // as handed to Execute
  std::vector<uint8_t> data;      // the data buffer's bytes at that moment
  ScsiResult* result = nullptr;   // the result record given
  uint32_t lockOwnerCount = 0;    // how often the channel lock was held
};

struct TransportScript {
  std::vector<RecordedRequest> requests;
  // Answers a request; without one every command succeeds.
  std::function<int(ScsiRequest*, ScsiResult*)> answer;
  bool throwOnExecute = false;
  int releases = 0;
  bool destroyed = false;
};

// A transport that records what it is given and answers from a script.
class ScriptedTransport : public CScsiSupport {
 public:
  explicit ScriptedTransport(std::shared_ptr<TransportScript> script);
  ~ScriptedTransport() override;

  int AttachPath(const char*, uint8_t*, uint8_t*, uint8_t*) override { return 0; }
  int AttachDrive(uint32_t, uint8_t*, uint8_t*, uint8_t*) override { return 0; }
  void Release() override;
  int Open() override { return 1; }
  void Close() override {}
  int Execute(ScsiRequest* request, ScsiResult* result) override;

 private:
  std::shared_ptr<TransportScript> script_;
};

// Replaces the transport of the open channel (released and destroyed as a
// close would) with a scripted one and returns its script.
std::shared_ptr<TransportScript> InstallScriptedTransport();

}  // namespace bridge_test
