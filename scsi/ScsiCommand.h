// One SCSI command as it is handed to a transport (CDB, direction, data,
// sense length, timeout), and that command's own result.
#pragma once

#include <cstddef>
#include <cstdint>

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

// How a command ended.
enum class ScsiCategory : uint8_t {
  Good,            // delivered, status GOOD
  CheckCondition,  // delivered, and the device answered another status
                   // (CHECK CONDITION with sense, or BUSY and the like)
  NotDelivered,    // refused unsent, or the system or the host adapter
                   // could not deliver it, or no completion came in time
};

// A plain record (no constructor), so that it can be cleared with memset.
struct ScsiResult {
  ScsiCategory category;
  uint8_t status;       // the device's status byte; 0 when not delivered
  uint8_t senseLength;  // valid bytes of sense: those asked for, or 0
  uint8_t sense[kScsiSenseMax];

  bool Good() const { return category == ScsiCategory::Good; }
  // Fixed-format sense fields.
  uint8_t SenseKey() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
};

ScsiResult GoodResult();
ScsiResult NotDeliveredResult();
// A delivered command's result from its status byte and the sense bytes the
// command asked for (at most 18 are taken): Good when the status is 0.
ScsiResult DeliveredResult(uint8_t status, const uint8_t* sense, uint8_t senseLength);
