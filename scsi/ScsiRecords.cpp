/*
 * Fills the record of a failed command from its request: both fills start with the shared address
 * and CDB copy, then one adds the device's answer and the other fixed markers.
 */
#include "scsi/ScsiRecords.h"

#include <cstring>

namespace {

// Bounds a copy by its array while the length is recorded as given: 20 copies 16 CDB bytes but
// still reports 20.
size_t Clamp(uint8_t value, size_t limit) { return value < limit ? value : limit; }

void CopyAddressAndCdb(const ScsiRequest& request, ScsiResult* result) {
  result->adapter = request.adapter;
  result->target = request.target;
  result->lun = request.lun;
  std::memcpy(result->cdb, request.cdb, Clamp(request.cdbLength, kScsiCdbMax));
  result->cdbLength = request.cdbLength;
}

}  // namespace

void FillResultFromRequest(const ScsiRequest& request, ScsiResult* result) {
  CopyAddressAndCdb(request, result);
  result->status = request.status;
  std::memcpy(result->sense, request.sense, Clamp(request.senseLength, kScsiSenseMax));
  result->senseLength = request.senseLength;
  result->senseKey = result->sense[2] & 0x0F;
  result->asc = result->sense[12];
  result->ascq = result->sense[13];
}

void FillResultUndelivered(const ScsiRequest& request, ScsiResult* result) {
  CopyAddressAndCdb(request, result);
  result->status = 0xFF;
  std::memset(result->sense, 0, Clamp(request.senseLength, kScsiSenseMax));
  result->senseLength = request.senseLength;
  // The other fill masks the sense key to 0 through 15, so 0xFF cannot be a real one.
  result->senseKey = 0xFF;
  result->asc = 0xFF;
  result->ascq = 0xFF;
}
