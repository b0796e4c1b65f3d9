// SCSI targets of the emulated machine: what a command reaching a device
// sees, and the plain optical drive that answers INQUIRY and rejects every
// vendor command.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

enum class DataDir { None, In, Out };

const char* ToString(DataDir dir);

// The pass-through request as the driver received it: the control code and
// the request buffer (inSize bytes as sent, outSize bytes that may come
// back). Empty for commands that arrive another way.
struct TransportRequest {
  uint32_t controlCode = 0;
  const uint8_t* buffer = nullptr;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
};

// One command as the target receives it. For DataDir::In the target writes up
// to dataLength bytes into data; for DataDir::Out data holds what was sent.
struct ScsiCommand {
  std::vector<uint8_t> cdb;
  DataDir dir = DataDir::None;
  uint32_t dataLength = 0;
  uint8_t* data = nullptr;
  TransportRequest raw;
};

// SCSI status bytes and sense keys used by the models.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusBusy = 0x08;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscInvalidCommandOpcode = 0x20;

struct ScsiReply {
  bool delivered = true;  // false: the transport itself fails the command
  uint8_t status = kStatusGood;
  std::vector<uint8_t> sense;  // fixed-format sense data, 18 bytes when set
};

// Fixed-format sense data with the given key, ASC and ASCQ.
std::vector<uint8_t> MakeSense(uint8_t key, uint8_t asc, uint8_t ascq);
ScsiReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);

// Faults that any target can be given.
struct TargetFaults {
  bool absent = false;            // the device cannot be opened
  bool failDelivery = false;      // every command fails in the transport
  bool endWithStatus = false;     // every command ends with status and sense below
  uint8_t status = kStatusCheckCondition;
  std::vector<uint8_t> sense;
  // The device stops answering after this many commands (0: never); every
  // later command fails delivery.
  uint64_t goneAfterCommands = 0;
};

class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;

  // Runs one command, after the common faults have been applied.
  ScsiReply Deliver(ScsiCommand& command);

  // The model's own behaviour.
  virtual ScsiReply Execute(ScsiCommand& command) = 0;
  virtual std::string Kind() const = 0;
  // The time, in microseconds, that the commands run since the last call
  // took the device (the bridge's flash work); 0 for a target that answers
  // at once.
  virtual uint64_t TakeBusyUs() { return 0; }

  TargetFaults faults;
  uint64_t commandsSeen = 0;

  // Buffer alignment the adapter requires of pass-through data (an address
  // mask: 3 means 4-byte aligned).
  uint32_t alignmentMask = 3;

  // Standard INQUIRY identity (space-padded to 8, 16 and 4 characters when
  // the INQUIRY data is built).
  std::string vendor = "GENERIC";
  std::string product = "DVD-ROM";
  std::string revision = "1.00";
  std::string vendorSpecific;
  uint8_t peripheralType = 0x05;  // CD/DVD device

  // The 36+ byte standard INQUIRY data of this target.
  std::vector<uint8_t> InquiryData() const;

 protected:
  // Answers a standard INQUIRY (operation code 0x12) from the identity.
  ScsiReply AnswerInquiry(ScsiCommand& command) const;
};

// An optical drive without the bridge: INQUIRY only.
class PlainOpticalDrive : public ScsiTarget {
 public:
  ScsiReply Execute(ScsiCommand& command) override;
  std::string Kind() const override { return "optical-drive"; }
};

}  // namespace emu
