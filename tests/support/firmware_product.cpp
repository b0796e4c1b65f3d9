#include "tests/support/firmware_product.h"

#include <cstdio>
#include <cstring>

#include "emulator/standard_machines.h"
#include "scsi/windows/transport_selector.h"
#include "tests/support/command_log.h"

namespace tk930s_test {

void ProductTest::SetUp() {
  bridge = emu::AddProduct(machine, 'E');
  ASSERT_TRUE(channel.Open(TransportSelector().OpenDrive(4)));
  // Cleared after the open, so commands sent while opening do not count as the test's.
  machine.log.commands.clear();
}

void ProductTest::TearDown() {
  // The channel must close before the check, or what it still holds would count as left over.
  channel.Close();
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

std::vector<const emu::CommandLogEntry*> ProductTest::Commands(emu::BridgeOp op) const {
  std::vector<const emu::CommandLogEntry*> found;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    // The pointers refer to entries in the machine's log, so use them before it changes.
    if (emu::ClassifyBridgeCommand(entry.cdb) == op) found.push_back(&entry);
  }
  return found;
}

std::vector<std::string> ProductTest::MemoryTraffic() const {
  std::vector<std::string> traffic;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    const emu::BridgeOp op = emu::ClassifyBridgeCommand(entry.cdb);
    const bool memory = op == emu::BridgeOp::FlashWrite || op == emu::BridgeOp::FlashRead ||
                        op == emu::BridgeOp::CisWrite || op == emu::BridgeOp::CisRead;
    traffic.push_back(memory ? tk930s_test::OpLine(entry) : "other");
  }
  return traffic;
}

std::unique_ptr<FirmwareImage> DirtyImage() {
  auto image = std::make_unique<FirmwareImage>();
  std::memset(image->bytes, 0xA5, sizeof image->bytes);
  // A recognisable nonzero length shows up if a loader fails to set it.
  image->loadedLength = 0xA5A5A5A5u;
  return image;
}

std::unique_ptr<FirmwareImage> BuiltInFirmwareImage() {
  auto image = DirtyImage();
  LoadBuiltInImage(*image);
  return image;
}

std::vector<uint8_t> Bytes(const uint8_t* from, size_t count) {
  return std::vector<uint8_t>(from, from + count);
}

}  // namespace tk930s_test
