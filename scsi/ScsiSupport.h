// The transport interface: one SCSI command at a time to one bound device.
#pragma once

#include <cstdint>

#include "scsi/ScsiRecords.h"

class CScsiSupport {
 public:
  // Slot order matters to nobody outside, but it is kept as documented.
  virtual int AttachPath(const char* path, uint8_t* adapter, uint8_t* target, uint8_t* lun) = 0;
  virtual int AttachDrive(uint32_t driveIndex, uint8_t* adapter, uint8_t* target, uint8_t* lun) = 0;
  virtual void Release() = 0;
  virtual int Open() = 0;
  virtual void Close() = 0;
  virtual int Execute(ScsiRequest* request, ScsiResult* result) = 0;

  // Owners call Release before destroying a transport; the destructor only
  // makes deletion through the base pointer well defined.
  virtual ~CScsiSupport() = default;
};

// 1 on a Windows NT-family system, 0 otherwise. Asks the system once per
// process and caches the answer.
int IsWindowsNT();

// Forgets the cached answer of IsWindowsNT. Only tests that switch between
// emulated machines in one process call it.
void ResetWindowsNTCacheForTests();
