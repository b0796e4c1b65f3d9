// The ASPI transport, for systems that are not NT-family: each command
// through the ASPI manager library, to a host adapter, target and LUN.
#pragma once

#include <cstdint>

#include "win32/windows_api.h"
#include "scsi/windows/aspi_target_search.h"
#include "scsi/scsi_transport.h"

// The manager library, always loaded from the system directory.
constexpr const char* kAspiLibraryName = "WNASPI32.DLL";
// The transport's own data buffer, which the manager reads and writes
// instead of the caller's: the largest transfer one command may carry.
constexpr uint32_t kAspiDataCapacity = 0x10000;

struct AspiAddress {
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
};

class AspiTransport : public ScsiTransport {
 public:
  AspiTransport();
  ~AspiTransport() override;
  AspiTransport(const AspiTransport&) = delete;
  AspiTransport& operator=(const AspiTransport&) = delete;

  // Binds to drive index 0 (A:) to 25 (Z:): a completion event, the manager
  // and the drive's address: the registry's target and LUN for the drive,
  // on the first host adapter whose device there answers INQUIRY with the
  // registry's identity. True when bound; on
  // failure everything is given back (but what the manager may still own).
  bool AttachDrive(uint32_t driveIndex);
  // Gives back the event, the library and the request block, unless the
  // manager may still own the block: then all three are left for the
  // process to end. Harmless when unbound.
  void Release();

  // The command to the bound address; see ExecuteAt.
  ScsiResult Execute(const ScsiCommand& command) override;
  // The command to the given address, with the LUN also in bits 5 to 7 of
  // CDB byte 1 (in the request block's copy only) for the operation codes
  // whose command blocks have that field (0x00-0x5F, 0xA0-0xBF); a
  // vendor-specific command (0xC0-0xFF) goes out as given. Completion is
  // awaited on the event for at most the command's timeout; a command that
  // does not complete in time is NotDelivered and leaves the block with the
  // manager: every later command is then NotDelivered unsent.
  ScsiResult ExecuteAt(const AspiAddress& address, const ScsiCommand& command);

  // Loads the manager from the system directory and allocates the request
  // block; true when both entry points are there.
  bool LoadManager();
  GetASPI32SupportInfoFn SupportInfoEntry() const { return getSupportInfo_; }

  // Observable state, for tests.
  int32_t DriveIndex() const { return driveIndex_; }
  const AspiAddress& Address() const { return address_; }
  HANDLE CompletionEvent() const { return completionEvent_; }
  HMODULE Library() const { return library_; }
  const SRB_ExecSCSICmd* RequestBlock() const { return requestBlock_; }
  // The transport's data buffer inside the block's allocation, or null.
  const uint8_t* DataArea() const;
  bool BlockHeldByManager() const { return blockHeld_; }

  // True while a command that was not seen to complete may still be running
  // in the manager, which then owns the request block and the data buffer
  // that shares its allocation, writes them, signals the event and runs code
  // of the library. The caller's memory is never the manager's.
  bool ManagerMayOwnBlock() const;

 private:
  // The drive's address; true when found, and only then stored.
  bool FindTarget(uint32_t driveIndex, AspiAddress* address);
  // The first host adapter whose device at the registry's target and LUN
  // answers a standard INQUIRY with the registry's identity.
  bool FindAdapter(const AspiRegistryDevice& device, uint8_t* adapter);
  // Frees the library and the request block unless the manager may still
  // own the block, and forgets both and the entry points.
  void DropManager();

  GetASPI32SupportInfoFn getSupportInfo_;
  SendASPI32CommandFn sendCommand_;
  int32_t driveIndex_;
  AspiAddress address_;
  HANDLE completionEvent_;
  HMODULE library_;
  // The request block, followed in the same allocation by the data buffer.
  SRB_ExecSCSICmd* requestBlock_;
  // Set after a command did not complete within the wait. The block is not
  // reused: every later command fails without sending until Release.
  bool blockHeld_;
};
