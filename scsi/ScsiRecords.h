// The command record that carries every SCSI command, and the record that
// describes a failed one. Both are byte-packed; on the 32-bit build they are
// 49 and 43 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

enum : uint8_t {
  kScsiFlagDirIn = 0x08,        // data from the device
  kScsiFlagDirOut = 0x10,       // data to the device
  kScsiFlagEventNotify = 0x40,  // completion through an event
  kScsiFlagsDataIn = 0x48,
  kScsiFlagsDataOut = 0x50,
};

enum : size_t {
  kScsiCdbMax = 16,
  kScsiSenseMax = 18,
};

#pragma pack(push, 1)
struct ScsiRequest {
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  uint8_t flags;
  uint32_t dataLength;
  uint8_t* dataBuffer;
  uint8_t status;
  uint8_t cdbLength;
  uint8_t senseLength;
  uint8_t cdb[kScsiCdbMax];
  uint8_t sense[kScsiSenseMax];
};

struct ScsiResult {
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  uint8_t cdb[kScsiCdbMax];
  uint8_t cdbLength;
  uint8_t status;
  uint8_t sense[kScsiSenseMax];
  uint8_t senseLength;
  uint8_t senseKey;
  uint8_t asc;
  uint8_t ascq;
};
#pragma pack(pop)

static_assert(sizeof(ScsiResult) == 43, "ScsiResult is 43 bytes");
static_assert(offsetof(ScsiResult, cdbLength) == 19, "ScsiResult CDB length at 19");
static_assert(offsetof(ScsiResult, sense) == 21, "ScsiResult sense at 21");
static_assert(offsetof(ScsiResult, senseKey) == 40, "ScsiResult sense key at 40");
static_assert(offsetof(ScsiRequest, dataBuffer) == 8, "ScsiRequest data buffer at 8");
static_assert(sizeof(ScsiRequest) == 45 + sizeof(uint8_t*), "ScsiRequest packs to 45 + address");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ScsiRequest) == 49, "ScsiRequest is 49 bytes");
static_assert(offsetof(ScsiRequest, status) == 12, "ScsiRequest status at 12");
static_assert(offsetof(ScsiRequest, cdb) == 15, "ScsiRequest CDB at 15");
static_assert(offsetof(ScsiRequest, sense) == 31, "ScsiRequest sense at 31");
#endif

// Fills a result from a request that the device ended with a status that is
// not good: address, the caller's CDB, status and sense as the command left
// them, then sense key, ASC and ASCQ from the fixed-format sense bytes.
void FillResultFromRequest(const ScsiRequest& request, ScsiResult* result);

// Fills a result for a command that never reached the device: address and
// CDB from the request, status, sense key, ASC and ASCQ 0xFF, sense zeroed.
void FillResultUndelivered(const ScsiRequest& request, ScsiResult* result);
