#include "tests/support/firmware_product.h"

#include <cstdio>
#include <cstring>

#include "emulator/standard_machines.h"
#include "scsi/TransportSelector.h"

namespace firmware_test {

void ProductTest::SetUp() {
  bridge = emu::AddProduct(machine, 'E');
  ASSERT_TRUE(channel.Open(TransportSelector().OpenDrive(4)));
  machine.log.commands.clear();
}

void ProductTest::TearDown() {
  channel.Close();
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

std::vector<const emu::CommandLogEntry*> ProductTest::Commands(emu::BridgeOp op) const {
  std::vector<const emu::CommandLogEntry*> found;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    if (emu::ClassifyBridgeCommand(entry.cdb) == op) found.push_back(&entry);
  }
  return found;
}

std::vector<std::string> ProductTest::MemoryTraffic() const {
  std::vector<std::string> traffic;
  for (const emu::CommandLogEntry& entry : machine.log.commands) {
    const emu::BridgeOp op = emu::ClassifyBridgeCommand(entry.cdb);
    const char* what = nullptr;
    if (op == emu::BridgeOp::FlashWrite) what = "flash write";
    if (op == emu::BridgeOp::FlashRead) what = "flash read";
    if (op == emu::BridgeOp::CisWrite) what = "cis write";
    if (op == emu::BridgeOp::CisRead) what = "cis read";
    if (what == nullptr) {
      traffic.push_back("other");
      continue;
    }
    const unsigned start = static_cast<unsigned>(entry.cdb[2]) << 24 |
                           static_cast<unsigned>(entry.cdb[3]) << 16 |
                           static_cast<unsigned>(entry.cdb[4]) << 8 | entry.cdb[5];
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%04x", what, start);
    traffic.push_back(text);
  }
  return traffic;
}

std::unique_ptr<FirmwareImage> DirtyImage() {
  auto image = std::make_unique<FirmwareImage>();
  std::memset(image->bytes, 0xA5, sizeof image->bytes);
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

}  // namespace firmware_test
