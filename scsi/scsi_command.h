// One SCSI command as it is handed to a transport (CDB, direction, data,
// sense length, timeout), and that command's own result. Every transport
// takes this one command type and gives back this one result type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kScsiCdbMax = 16;
constexpr size_t kScsiSenseMax = 18;

constexpr uint32_t kScsiTimeoutSeconds = 300;

enum class DataDirection : uint8_t {
  None,  // no data phase
  In,    // data from the device into dataIn
  Out,   // data from dataOut to the device
};

struct ScsiCommand {
  uint8_t cdb[kScsiCdbMax];  // the first cdbLength bytes are sent
  uint8_t cdbLength;
  DataDirection direction;
  uint8_t* dataIn;          // direction In (or None): where the device's data goes
  const uint8_t* dataOut;   // direction Out: what is sent; never written
  uint32_t dataLength;
  uint8_t senseLength;      // sense bytes asked for
  uint32_t timeoutSeconds;

  // The caller's buffer, whichever the direction; null when there is none.
  const uint8_t* Data() const { return direction == DataDirection::Out ? dataOut : dataIn; }
};

// Commands with the first cdbLength bytes of cdb (at most 16 are copied; a
// larger length is kept, so that the transport refuses the command), 18
// sense bytes and a timeout of 300 seconds.
ScsiCommand DataInCommand(const uint8_t* cdb, uint8_t cdbLength, uint8_t* buffer,
                          uint32_t length);
ScsiCommand DataOutCommand(const uint8_t* cdb, uint8_t cdbLength, const uint8_t* data,
                           uint32_t length);
ScsiCommand NoDataCommand(const uint8_t* cdb, uint8_t cdbLength);

// The standard INQUIRY of length bytes into buffer (six-byte block, page 0,
// LUN bits 0: they are the transport's to set).
ScsiCommand InquiryCommand(uint8_t* buffer, uint8_t length);

// Status bytes the result tells apart.
constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;
constexpr uint8_t kScsiStatusBusy = 0x08;

// How a command ended.
enum class ScsiCategory : uint8_t {
  Good,          // delivered, status GOOD
  Status,        // delivered, and the device answered a status other than
                 // GOOD (CHECK CONDITION, BUSY, ...): the status byte says which
  NotDelivered,  // refused unsent, or the system or the host adapter
                 // could not deliver it, or no completion came in time
};

// A plain record (no constructor), so that it can be cleared with memset.
struct ScsiResult {
  ScsiCategory category;
  uint8_t status;       // the device's status byte; 0 when not delivered
  uint8_t senseLength;  // valid bytes of sense: those asked for, or 0
  uint8_t sense[kScsiSenseMax];
  // The system's error code for a command the system could not deliver
  // (GetLastError on Windows, errno on Linux); 0 when there is none or the
  // transport cannot tell.
  uint32_t osError;
  // Bytes of the data length that were not transferred, where the transport
  // reports it (SG_IO); 0 otherwise.
  uint32_t residual;

  bool Good() const { return category == ScsiCategory::Good; }
  bool Delivered() const { return category != ScsiCategory::NotDelivered; }
  bool IsCheckCondition() const {
    return category == ScsiCategory::Status && status == kScsiStatusCheckCondition;
  }
  bool IsBusy() const { return category == ScsiCategory::Status && status == kScsiStatusBusy; }
  // Fixed-format sense fields.
  uint8_t SenseKey() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
};

ScsiResult GoodResult();
ScsiResult NotDeliveredResult();
// A command the system could not deliver, with its error code.
ScsiResult NotDeliveredResult(uint32_t osError);
// A delivered command's result from its status byte and the sense bytes the
// command asked for (at most 18 are taken): Good when the status is GOOD
// (0), Status for every other byte.
ScsiResult DeliveredResult(uint8_t status, const uint8_t* sense, uint8_t senseLength);

// The result in words, for a failure's reason: "good", "status 0x02 (CHECK
// CONDITION), sense key 0x5, ASC 0x24, ASCQ 0x00", "status 0x08 (BUSY)",
// "not delivered (system error 2)".
std::string DescribeResult(const ScsiResult& result);
