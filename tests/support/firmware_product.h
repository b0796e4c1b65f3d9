// Helpers for the firmware tests: a machine with the product on E: and the
// channel open on it, the flash and CIS commands that reached the bridge,
// and the dialogs shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/device_channel.h"
#include "emulator/bridge_model.h"
#include "emulator/machine.h"
#include "firmware/firmware_image.h"

namespace tk930s_test {

// The product on E: with the channel open on drive index 4; the command log
// holds only what the test sends. On the way out the channel is closed and
// the machine must have nothing outstanding.
class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The commands of one kind that reached the bridge, in order.
  std::vector<const emu::CommandLogEntry*> Commands(emu::BridgeOp op) const;
  // Every command, in order, as its op line (tests/support/command_log.h):
  // "flash-write 1000", "cis-read"; "other" for a command of another kind.
  std::vector<std::string> MemoryTraffic() const;

  emu::Machine machine;
  emu::MachineScope scope{machine};
  std::shared_ptr<emu::Tk930sBridge> bridge;
  DeviceChannel channel;
};

// A FirmwareImage off the stack, filled with a byte that no source writes.
std::unique_ptr<FirmwareImage> DirtyImage();

// The built-in image in a FirmwareImage.
std::unique_ptr<FirmwareImage> BuiltInFirmwareImage();

std::vector<uint8_t> Bytes(const uint8_t* from, size_t count);

}  // namespace tk930s_test
