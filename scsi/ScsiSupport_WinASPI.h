// Transport over the ASPI manager library, for systems that are not NT-family.
#pragma once

#include <cstdint>

#include "scsi/ScsiSupport.h"

// The manager library, always loaded from the system directory.
constexpr const char* kAspiLibraryName = "WNASPI32.DLL";
// Upper bound of the completion wait; a command that does not complete in
// this time counts as failed.
constexpr DWORD kAspiCompletionTimeoutMs = 300 * 1000;
// The transport's own data buffer, which the manager reads and writes
// instead of the caller's: the largest transfer one command may carry.
constexpr uint32_t kAspiDataCapacity = 0x10000;

class CScsiSupport_WinASPI : public CScsiSupport {
 public:
  CScsiSupport_WinASPI();

  int AttachPath(const char* path, uint8_t* adapter, uint8_t* target, uint8_t* lun) override;
  int AttachDrive(uint32_t driveIndex, uint8_t* adapter, uint8_t* target, uint8_t* lun) override;
  void Release() override;
  int Open() override;
  void Close() override;
  int Execute(ScsiRequest* request, ScsiResult* result) override;

  int LoadAspiLibrary();
  GetASPI32SupportInfoFn SupportInfoEntry() const { return getSupportInfo_; }

  // Observable state, for tests.
  int32_t DriveIndex() const { return driveIndex_; }
  HANDLE CompletionEvent() const { return completionEvent_; }
  HMODULE Library() const { return library_; }
  const SRB_ExecSCSICmd* RequestBlock() const { return requestBlock_; }
  // The transport's data buffer inside the block's allocation, or null.
  const uint8_t* DataArea() const;
  int BlockHeldByManager() const { return blockHeld_; }

  // True while a command that was not seen to complete may still be running
  // in the manager, which then owns the request block and the data buffer
  // that shares its allocation, writes them, signals the event and runs code
  // of the library. The caller's memory is never the manager's.
  bool ManagerMayOwnBlock() const;

 private:
  GetASPI32SupportInfoFn getSupportInfo_;
  SendASPI32CommandFn sendCommand_;
  int32_t driveIndex_;
  HANDLE completionEvent_;
  HMODULE library_;
  // The request block, followed in the same allocation by the data buffer.
  SRB_ExecSCSICmd* requestBlock_;
  // 1 after a command did not complete within the wait. The block is not
  // reused: every later Execute fails without sending until Release.
  int blockHeld_;
};

// Finds the host adapter, target and LUN of a drive letter through the 9x
// configuration-manager registry and an INQUIRY on each host adapter; the
// three are stored only when it answers 1.
int FindAspiTarget(uint32_t driveIndex, uint8_t* adapter, uint8_t* target, uint8_t* lun,
                   CScsiSupport_WinASPI* transport);
