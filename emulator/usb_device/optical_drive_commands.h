// The product's one logical unit as the kernel's SCSI, sr and sg drivers see
// it: an optical drive with no disc. The standard INQUIRY and the bridge's
// vendor command 0xEE go to the bridge model (through the machine, so that
// they are logged and its fault plan applies); the drive answers the commands
// that a host sends while probing and polling itself, and every other
// command with ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"

namespace usbdev {

struct CommandOutcome {
  bool answered = true;  // false: the device never completes the command
  uint8_t status = emu::kStatusGood;
  std::vector<uint8_t> dataIn;  // at most the host's transfer length
};

class OpticalDriveUnit {
 public:
  OpticalDriveUnit(emu::Machine& machine, std::shared_ptr<emu::Tk930sBridge> bridge,
                   std::string serial);

  // One command. dir and hostLength are what the host announced; for
  // DataDir::Out, dataOut holds the hostLength bytes it sent.
  CommandOutcome Execute(const std::vector<uint8_t>& cdb, emu::DataDir dir, uint32_t hostLength,
                         const std::vector<uint8_t>& dataOut);

  // The sense data REQUEST SENSE would return now (empty: no sense).
  const std::vector<uint8_t>& PendingSense() const { return sense_; }

  // A command that was not run because its transfer is larger than the
  // drive ever moves: REQUEST SENSE reports ILLEGAL REQUEST, INVALID FIELD
  // IN CDB, as for a data phase that none of its commands takes.
  void RefuseTransfer() { sense_ = emu::MakeSense(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0); }

  // A device or bus reset: the pending sense is dropped.
  void Reset() { sense_.clear(); }

 private:
  CommandOutcome ToBridge(const std::vector<uint8_t>& cdb, emu::DataDir dir, uint32_t hostLength,
                          const std::vector<uint8_t>& dataOut);
  CommandOutcome OwnCommand(const std::vector<uint8_t>& cdb, emu::DataDir dir, uint32_t hostLength);
  CommandOutcome Fail(uint8_t key, uint8_t asc, uint8_t ascq);

  emu::Machine& machine_;
  std::shared_ptr<emu::Tk930sBridge> bridge_;
  std::string serial_;
  std::vector<uint8_t> sense_;
};

// Operation codes the drive answers itself.
namespace op {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatusNotification = 0x4A;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kBridgeVendor = 0xEE;
}  // namespace op

}  // namespace usbdev
