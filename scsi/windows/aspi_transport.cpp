// SCSI commands through the ASPI manager library: one execute-command request
// block and the transport's own data buffer, allocated together when the
// manager is loaded and reused by every command, with completion signalled
// through an auto-reset event.
#include "scsi/windows/aspi_transport.h"

#include <cstddef>
#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
// The fields this transport writes besides those win32/aspi.h checks.
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Status) == 1, "SRB_Status at 1");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaId) == 2, "SRB_HaId at 2");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Flags) == 3, "SRB_Flags at 3");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Lun) == 9, "SRB_Lun at 9");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 21, "SRB_CDBLen at 21");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 22, "SRB_HaStat at 22");
#endif

namespace {

// Room for the system directory, a separator and the library name.
constexpr UINT kLibraryPathSize = 260;
// The INQUIRY that looks for the registry's device on each host adapter,
// and where its data holds the identity.
constexpr uint8_t kTargetInquiryLength = 36;
constexpr size_t kInquiryIdentityOffset = 8;
// The data buffer starts after the request block, 16-byte aligned.
constexpr size_t kDataAreaOffset = (sizeof(SRB_ExecSCSICmd) + 15) / 16 * 16;
constexpr size_t kBlockAllocationSize = kDataAreaOffset + kAspiDataCapacity;

// SRB_Status as the manager last wrote it; it may do so from its own thread.
BYTE BlockStatus(const SRB_ExecSCSICmd* block) {
  return *static_cast<const volatile BYTE*>(&block->SRB_Status);
}

// The completion wait in milliseconds; a timeout too long to count in them
// waits as long as can be counted, never without end (INFINITE).
DWORD WaitMs(uint32_t timeoutSeconds) {
  constexpr DWORD kLongest = INFINITE - 1;
  return timeoutSeconds > kLongest / 1000 ? kLongest : timeoutSeconds * 1000;
}

BYTE FlagsOf(DataDirection direction) {
  switch (direction) {
    case DataDirection::In:
      return SRB_DIR_IN | SRB_EVENT_NOTIFY;
    case DataDirection::Out:
      return SRB_DIR_OUT | SRB_EVENT_NOTIFY;
    case DataDirection::None:
      break;
  }
  return SRB_EVENT_NOTIFY;
}

// SCSI-2 gives every command block of the groups it defines (operation
// codes 0x00-0x5F and 0xA0-0xBF) a LUN field in bits 7-5 of byte 1. Groups
// 6 and 7 (0xC0-0xFF) are vendor-specific: their byte 1 means what the
// vendor says (the bridge's 0xEE command selects its register or memory
// form there), so the LUN goes in the request block's own field only.
// Groups 3 and 4 are reserved.
bool CarriesLunField(BYTE operationCode) {
  const unsigned group = operationCode >> 5;
  return group <= 2 || group == 5;
}

// The system directory joined with the library name; false when it does not
// fit or the directory is unknown.
bool SystemLibraryPath(char* path, UINT size) {
  const UINT length = GetSystemDirectoryA(path, size);
  if (length == 0 || length >= size) return false;
  size_t used = length;
  if (path[used - 1] != '\\') {
    if (used + 1 >= size) return false;
    path[used++] = '\\';
  }
  const size_t nameLength = std::strlen(kAspiLibraryName);
  if (used + nameLength + 1 > size) return false;
  std::memcpy(path + used, kAspiLibraryName, nameLength + 1);
  return true;
}

// Function pointers pass through the generic type so that the conversion
// from FARPROC is explicit about what it does.
template <typename Entry>
Entry EntryPoint(FARPROC proc) {
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(proc));
}

}  // namespace

AspiTransport::AspiTransport()
    : getSupportInfo_(nullptr),
      sendCommand_(nullptr),
      driveIndex_(-1),
      address_{0, 0, 0},
      completionEvent_(nullptr),
      library_(nullptr),
      requestBlock_(nullptr),
      blockHeld_(false) {}

AspiTransport::~AspiTransport() { Release(); }

bool AspiTransport::AttachDrive(uint32_t driveIndex) {
  if (driveIndex > kLastDriveIndex) return false;
  // A second attachment starts from the constructed state, so that nothing
  // of the first one is left behind.
  if (completionEvent_ != nullptr || library_ != nullptr || requestBlock_ != nullptr) Release();

  driveIndex_ = static_cast<int32_t>(driveIndex);
  completionEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  AspiAddress found = {0, 0, 0};
  if (completionEvent_ == nullptr || !LoadManager() || !FindTarget(driveIndex, &found)) {
    Release();
    return false;
  }
  address_ = found;
  return true;
}

bool AspiTransport::FindTarget(uint32_t driveIndex, AspiAddress* address) {
  if (getSupportInfo_ == nullptr) return false;
  AspiRegistryDevice device;
  if (!FindAspiRegistryDevice(driveIndex, &device)) return false;
  uint8_t adapter = 0;
  if (!FindAdapter(device, &adapter)) return false;
  *address = {adapter, device.target, device.lun};
  return true;
}

bool AspiTransport::FindAdapter(const AspiRegistryDevice& device, uint8_t* adapter) {
  uint8_t* inquiry = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, kTargetInquiryLength, MEM_COMMIT, PAGE_READWRITE));
  if (inquiry == nullptr) return false;
  const uint8_t adapters = static_cast<uint8_t>(getSupportInfo_() & 0xFF);
  bool found = false;
  for (uint8_t ha = 0; ha < adapters && !found; ++ha) {
    ScsiCommand inquiryCommand = InquiryCommand(inquiry, kTargetInquiryLength);
    inquiryCommand.senseLength = 1;
    const AspiAddress address = {ha, device.target, device.lun};
    // Equal in the first 28 characters, or up to a terminator both share.
    if (ExecuteAt(address, inquiryCommand).Good() &&
        std::strncmp(device.identity,
                     reinterpret_cast<const char*>(inquiry + kInquiryIdentityOffset),
                     kAspiIdentityLength) == 0) {
      *adapter = ha;
      found = true;
    }
  }
  // The manager only ever had the transport's copy of this buffer.
  VirtualFree(inquiry, 0, MEM_RELEASE);
  return found;
}

const uint8_t* AspiTransport::DataArea() const {
  if (requestBlock_ == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t*>(requestBlock_) + kDataAreaOffset;
}

bool AspiTransport::ManagerMayOwnBlock() const {
  return blockHeld_ && requestBlock_ != nullptr && BlockStatus(requestBlock_) == SS_PENDING;
}

void AspiTransport::DropManager() {
  if (!ManagerMayOwnBlock()) {
    if (library_ != nullptr) FreeLibrary(library_);
    if (requestBlock_ != nullptr) VirtualFree(requestBlock_, 0, MEM_RELEASE);
  }
  library_ = nullptr;
  requestBlock_ = nullptr;
  getSupportInfo_ = nullptr;
  sendCommand_ = nullptr;
  blockHeld_ = false;
}

bool AspiTransport::LoadManager() {
  // The manager may still complete a command into the block of a first load.
  if (ManagerMayOwnBlock()) return false;
  DropManager();

  // Only the copy in the system directory: a bare name would also find one
  // in the application or the current directory first.
  char path[kLibraryPathSize];
  if (!SystemLibraryPath(path, sizeof path)) return false;
  library_ = LoadLibraryExA(path, nullptr, 0);
  if (library_ == nullptr) return false;

  requestBlock_ = static_cast<SRB_ExecSCSICmd*>(
      VirtualAlloc(nullptr, kBlockAllocationSize, MEM_COMMIT, PAGE_READWRITE));
  if (requestBlock_ == nullptr) return false;

  FARPROC supportInfo = GetProcAddress(library_, "GetASPI32SupportInfo");
  FARPROC sendCommand = GetProcAddress(library_, "SendASPI32Command");
  if (supportInfo == nullptr || sendCommand == nullptr) {
    // Not a usable manager: nothing may call through a missing entry.
    DropManager();
    return false;
  }
  getSupportInfo_ = EntryPoint<GetASPI32SupportInfoFn>(supportInfo);
  sendCommand_ = EntryPoint<SendASPI32CommandFn>(sendCommand);
  return true;
}

void AspiTransport::Release() {
  // While the manager may still own the block, the block, the event it will
  // signal and the library whose code completes the command stay as they
  // are: freeing any of them would let the manager write freed memory,
  // signal a reused handle or run unloaded code.
  if (!ManagerMayOwnBlock() && completionEvent_ != nullptr) CloseHandle(completionEvent_);
  DropManager();
  completionEvent_ = nullptr;
  driveIndex_ = -1;
  address_ = {0, 0, 0};
}

ScsiResult AspiTransport::Execute(const ScsiCommand& command) {
  return ExecuteAt(address_, command);
}

ScsiResult AspiTransport::ExecuteAt(const AspiAddress& address, const ScsiCommand& command) {
  // Not loaded, the block still with the manager, or a command larger than
  // the block's fields or the data buffer: refused unsent.
  if (requestBlock_ == nullptr || sendCommand_ == nullptr || blockHeld_ ||
      command.cdbLength > kScsiCdbMax || command.senseLength > kScsiSenseMax ||
      command.dataLength > kAspiDataCapacity) {
    return NotDeliveredResult();
  }

  SRB_ExecSCSICmd* block = requestBlock_;
  // The manager works on the transport's buffer only, so that a completion
  // after the wait has given up cannot write into the caller's memory. The
  // caller's bytes go in for every direction: a data-in command that
  // transfers less than asked leaves the rest of the caller's buffer as it was.
  const uint8_t* callerData = command.Data();
  uint8_t* data =
      callerData != nullptr ? reinterpret_cast<uint8_t*>(block) + kDataAreaOffset : nullptr;
  if (data != nullptr) std::memcpy(data, callerData, command.dataLength);
  ResetEvent(completionEvent_);
  std::memset(block, 0, sizeof(*block));
  block->SRB_Cmd = SC_EXEC_SCSI_CMD;
  block->SRB_HaId = address.adapter;
  block->SRB_Flags = FlagsOf(command.direction);
  block->SRB_Target = address.target;
  block->SRB_Lun = address.lun;
  block->SRB_BufLen = command.dataLength;
  block->SRB_BufPointer = data;
  block->SRB_SenseLen = command.senseLength;
  block->SRB_CDBLen = command.cdbLength;
  block->SRB_PostProc = completionEvent_;
  std::memcpy(block->CDBByte, command.cdb, command.cdbLength);
  // The LUN field of SCSI-2 command blocks, in the block's copy only, and
  // only where the command has that field.
  if (CarriesLunField(block->CDBByte[0])) {
    block->CDBByte[1] = static_cast<BYTE>(block->CDBByte[1] | (address.lun << 5));
  }

  sendCommand_(block);

  if (BlockStatus(block) == SS_PENDING) {
    WaitForSingleObject(completionEvent_, WaitMs(command.timeoutSeconds));
    if (BlockStatus(block) == SS_PENDING) {
      // No completion within the bound (or the wait failed): the command
      // has failed, and the manager may still own the block.
      blockHeld_ = true;
      return NotDeliveredResult();
    }
  }

  if (data != nullptr && command.direction != DataDirection::Out) {
    std::memcpy(command.dataIn, data, command.dataLength);
  }
  // Done only with SS_COMP and a GOOD target status: some managers complete
  // every command the target answered and leave its status to SRB_TargStat.
  if (BlockStatus(block) == SS_COMP && block->SRB_TargStat == kScsiStatusGood) {
    return GoodResult();
  }
  // An error without a target status is the host adapter's or the manager's:
  // the command did not reach the device.
  if (block->SRB_TargStat == kScsiStatusGood) return NotDeliveredResult();
  return DeliveredResult(block->SRB_TargStat, block->SenseArea, command.senseLength);
}
