// SCSI commands through the ASPI manager library: one execute-command request
// block and the transport's own data buffer, allocated together at
// attachment and reused by every command, with completion signalled through
// an auto-reset event.
#include "scsi/ScsiSupport_WinASPI.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/windows_api.h"

#if defined(_WIN32) && !defined(_WIN64)
// The fields this transport writes besides those platform/aspi.h checks.
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Status) == 1, "SRB_Status at 1");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaId) == 2, "SRB_HaId at 2");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Flags) == 3, "SRB_Flags at 3");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Lun) == 9, "SRB_Lun at 9");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 21, "SRB_CDBLen at 21");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 22, "SRB_HaStat at 22");
#endif

namespace {

constexpr uint32_t kLastDriveIndex = 25;  // Z:
// Room for the system directory, a separator and the library name.
constexpr UINT kLibraryPathSize = 260;
// The data buffer starts after the request block, 16-byte aligned.
constexpr size_t kDataAreaOffset = (sizeof(SRB_ExecSCSICmd) + 15) / 16 * 16;
constexpr size_t kBlockAllocationSize = kDataAreaOffset + kAspiDataCapacity;

// SRB_Status as the manager last wrote it; it may do so from its own thread.
BYTE BlockStatus(const SRB_ExecSCSICmd* block) {
  return *static_cast<const volatile BYTE*>(&block->SRB_Status);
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

CScsiSupport_WinASPI::CScsiSupport_WinASPI()
    : getSupportInfo_(nullptr),
      sendCommand_(nullptr),
      driveIndex_(-1),
      completionEvent_(nullptr),
      library_(nullptr),
      requestBlock_(nullptr),
      blockHeld_(0) {}

int CScsiSupport_WinASPI::AttachPath(const char*, uint8_t*, uint8_t*, uint8_t*) { return 0; }

int CScsiSupport_WinASPI::AttachDrive(uint32_t driveIndex, uint8_t* adapter, uint8_t* target,
                                      uint8_t* lun) {
  if (driveIndex > kLastDriveIndex) return 0;
  // A second attachment starts from the constructed state, so that nothing
  // of the first one is left behind.
  if (completionEvent_ != nullptr || library_ != nullptr || requestBlock_ != nullptr) Release();

  driveIndex_ = static_cast<int32_t>(driveIndex);
  completionEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (completionEvent_ == nullptr) {
    Release();
    return 0;
  }
  if (!LoadAspiLibrary()) {
    Release();
    return 0;
  }
  if (!FindAspiTarget(driveIndex, adapter, target, lun, this)) {
    Release();
    return 0;
  }
  return 1;
}

const uint8_t* CScsiSupport_WinASPI::DataArea() const {
  if (requestBlock_ == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t*>(requestBlock_) + kDataAreaOffset;
}

bool CScsiSupport_WinASPI::ManagerMayOwnBlock() const {
  return blockHeld_ != 0 && requestBlock_ != nullptr && BlockStatus(requestBlock_) == SS_PENDING;
}

int CScsiSupport_WinASPI::LoadAspiLibrary() {
  if (library_ != nullptr || requestBlock_ != nullptr) {
    // The manager may still complete a command into this block.
    if (ManagerMayOwnBlock()) return 0;
    if (library_ != nullptr) FreeLibrary(library_);
    if (requestBlock_ != nullptr) VirtualFree(requestBlock_, 0, MEM_RELEASE);
    library_ = nullptr;
    requestBlock_ = nullptr;
    getSupportInfo_ = nullptr;
    sendCommand_ = nullptr;
    blockHeld_ = 0;
  }

  // Only the copy in the system directory: a bare name would also find one
  // in the application or the current directory first.
  char path[kLibraryPathSize];
  if (!SystemLibraryPath(path, sizeof path)) return 0;
  library_ = LoadLibraryExA(path, nullptr, 0);
  if (library_ == nullptr) return 0;

  requestBlock_ = static_cast<SRB_ExecSCSICmd*>(
      VirtualAlloc(nullptr, kBlockAllocationSize, MEM_COMMIT, PAGE_READWRITE));
  if (requestBlock_ == nullptr) return 0;

  FARPROC supportInfo = GetProcAddress(library_, "GetASPI32SupportInfo");
  FARPROC sendCommand = GetProcAddress(library_, "SendASPI32Command");
  if (supportInfo == nullptr || sendCommand == nullptr) {
    // Not a usable manager: nothing may call through a missing entry.
    FreeLibrary(library_);
    VirtualFree(requestBlock_, 0, MEM_RELEASE);
    library_ = nullptr;
    requestBlock_ = nullptr;
    return 0;
  }
  getSupportInfo_ = EntryPoint<GetASPI32SupportInfoFn>(supportInfo);
  sendCommand_ = EntryPoint<SendASPI32CommandFn>(sendCommand);
  return 1;
}

void CScsiSupport_WinASPI::Release() {
  // While the manager may still own the block, the block, the event it will
  // signal and the library whose code completes the command stay as they
  // are: freeing any of them would let the manager write freed memory,
  // signal a reused handle or run unloaded code. They are left for the
  // process to end.
  if (!ManagerMayOwnBlock()) {
    if (completionEvent_ != nullptr) CloseHandle(completionEvent_);
    if (library_ != nullptr) FreeLibrary(library_);
    if (requestBlock_ != nullptr) VirtualFree(requestBlock_, 0, MEM_RELEASE);
  }
  library_ = nullptr;
  requestBlock_ = nullptr;
  getSupportInfo_ = nullptr;
  sendCommand_ = nullptr;
  driveIndex_ = -1;
  completionEvent_ = nullptr;
  blockHeld_ = 0;
}

int CScsiSupport_WinASPI::Open() { return 1; }

void CScsiSupport_WinASPI::Close() {}

int CScsiSupport_WinASPI::Execute(ScsiRequest* request, ScsiResult* result) {
  if (request == nullptr) return 0;
  // Not attached, the block still with the manager, or a request larger
  // than the records or the data buffer: fail without sending.
  if (requestBlock_ == nullptr || sendCommand_ == nullptr || blockHeld_ != 0 ||
      request->cdbLength > kScsiCdbMax || request->senseLength > kScsiSenseMax ||
      request->dataLength > kAspiDataCapacity) {
    if (result != nullptr) FillResultFromRequest(*request, result);
    return 0;
  }

  SRB_ExecSCSICmd* block = requestBlock_;
  // The manager works on the transport's buffer only, so that a completion
  // after the wait has given up cannot write into the caller's memory. The
  // caller's bytes go in for both directions: a data-in command that
  // transfers less than asked leaves the rest of the caller's buffer as it was.
  uint8_t* data =
      request->dataBuffer != nullptr ? reinterpret_cast<uint8_t*>(block) + kDataAreaOffset : nullptr;
  if (data != nullptr) std::memcpy(data, request->dataBuffer, request->dataLength);
  ResetEvent(completionEvent_);
  std::memset(block, 0, sizeof(*block));
  block->SRB_Cmd = SC_EXEC_SCSI_CMD;
  block->SRB_HaId = request->adapter;
  block->SRB_Flags = request->flags;
  block->SRB_Target = request->target;
  block->SRB_Lun = request->lun;
  block->SRB_BufLen = request->dataLength;
  block->SRB_BufPointer = data;
  block->SRB_SenseLen = request->senseLength;
  block->SRB_CDBLen = request->cdbLength;
  block->SRB_PostProc = completionEvent_;
  std::memcpy(block->CDBByte, request->cdb, request->cdbLength);
  // The LUN field of SCSI-2 command blocks, in the block's copy only.
  block->CDBByte[1] = static_cast<BYTE>(block->CDBByte[1] | (request->lun << 5));

  sendCommand_(block);

  if (BlockStatus(block) == SS_PENDING) {
    WaitForSingleObject(completionEvent_, kAspiCompletionTimeoutMs);
    if (BlockStatus(block) == SS_PENDING) {
      // No completion within the bound (or the wait failed): the command
      // has failed, and the manager may still own the block.
      blockHeld_ = 1;
      if (result != nullptr) FillResultFromRequest(*request, result);
      return 0;
    }
  }

  if (data != nullptr && (request->flags & kScsiFlagDirOut) == 0) {
    std::memcpy(request->dataBuffer, data, request->dataLength);
  }
  request->status = block->SRB_TargStat;
  if (request->senseLength != 0) {
    std::memcpy(request->sense, block->SenseArea, request->senseLength);
  }
  const BYTE status = BlockStatus(block);
  if (status != SS_COMP && result != nullptr) FillResultFromRequest(*request, result);
  return status == SS_COMP ? 1 : 0;
}

namespace {

constexpr DWORD kKeyNameSize = 256;
constexpr DWORD kHardwareKeySize = 256;
constexpr size_t kMaxHardwareKeys = 26;
constexpr DWORD kIdentityPartSize = 20;  // each of the three identity values
constexpr DWORD kLetterSize = 2;         // one letter and its terminator
constexpr DWORD kNumberSize = 3;         // two decimal digits and the terminator
constexpr size_t kIdentityLength = 28;   // vendor 8, product 16, revision 4
constexpr uint32_t kInquiryLength = 36;
constexpr size_t kInquiryIdentityOffset = 8;

// Reads a text value into size bytes and terminates it. A value that cannot
// be read, or that fills the buffer without a terminator, gives false and an
// empty text.
bool ReadText(HKEY key, const char* name, char* text, DWORD size) {
  DWORD got = size;
  const LONG rc =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &got);
  if (rc == ERROR_SUCCESS && got <= size) {
    if (got == 0) {
      text[0] = '\0';
      return true;
    }
    if (text[got - 1] == '\0') return true;
    if (got < size) {
      text[got] = '\0';
      return true;
    }
  }
  text[0] = '\0';
  return false;
}

// A decimal value of at most two digits; a value that cannot be read is 0.
uint8_t ReadNumber(HKEY key, const char* name) {
  char text[kNumberSize];
  ReadText(key, name, text, sizeof text);
  return static_cast<uint8_t>(std::strtol(text, nullptr, 10));
}

char* CopyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

struct HardwareKeyList {
  char* keys[kMaxHardwareKeys] = {};
  size_t count = 0;

  ~HardwareKeyList() {
    for (size_t i = 0; i < count; ++i) HeapFree(GetProcessHeap(), 0, keys[i]);
  }
};

// Phase 1: the hardware keys of the SCSI devices present, in enumeration
// order. False when the list cannot be built whole.
bool CollectScsiDevices(HardwareKeyList* list) {
  HKEY enumKey;
  if (RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_ENUMERATE_SUB_KEYS,
                    &enumKey) != ERROR_SUCCESS) {
    return false;
  }
  bool complete = true;
  for (DWORD index = 0;; ++index) {
    char name[kKeyNameSize];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(enumKey, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY entry;
    if (RegOpenKeyExA(enumKey, name, 0, KEY_QUERY_VALUE, &entry) != ERROR_SUCCESS) break;
    char hardwareKey[kHardwareKeySize];
    // Entries without a readable hardware key are skipped; matching entries
    // beyond the list's room are left out.
    if (ReadText(entry, "HardWareKey", hardwareKey, sizeof hardwareKey) &&
        std::strstr(hardwareKey, "SCSI\\") != nullptr && list->count < kMaxHardwareKeys) {
      char* copy = CopyText(hardwareKey);
      if (copy == nullptr) {
        // A search that cannot see every entry could pick the wrong one.
        complete = false;
        RegCloseKey(entry);
        break;
      }
      list->keys[list->count++] = copy;
    }
    RegCloseKey(entry);
  }
  RegCloseKey(enumKey);
  return complete;
}

struct RegistryMatch {
  char identity[3 * kIdentityPartSize];
  uint8_t target = 0;
  uint8_t lun = 0;
};

// Phase 2: the first listed device whose drive letter is the drive's.
bool FindDriveLetter(const HardwareKeyList& list, uint32_t driveIndex, RegistryMatch* match) {
  HKEY enumKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_QUERY_VALUE, &enumKey) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (size_t i = 0; i < list.count && !found; ++i) {
    HKEY device;
    if (RegOpenKeyExA(enumKey, list.keys[i], 0, KEY_QUERY_VALUE, &device) != ERROR_SUCCESS) {
      continue;
    }
    char letter[kLetterSize];
    if (ReadText(device, "CurrentDriveLetterAssignment", letter, sizeof letter) &&
        letter[0] >= 'A' && letter[0] <= 'Z' &&
        static_cast<uint32_t>(letter[0] - 'A') == driveIndex) {
      static const char* const kIdentityParts[] = {"Manufacturer", "ProductId", "RevisionLevel"};
      match->identity[0] = '\0';
      for (const char* part : kIdentityParts) {
        char text[kIdentityPartSize];
        ReadText(device, part, text, sizeof text);
        std::strcat(match->identity, text);
      }
      match->target = ReadNumber(device, "SCSITargetID");
      match->lun = ReadNumber(device, "SCSILUN");
      found = true;
    }
    RegCloseKey(device);
  }
  RegCloseKey(enumKey);
  return found;
}

// Phase 3: the first host adapter whose device at the address answers a
// standard INQUIRY with the identity from the registry.
bool FindAdapter(const RegistryMatch& match, CScsiSupport_WinASPI* transport, uint8_t* adapter) {
  uint8_t* inquiry = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, kInquiryLength, MEM_COMMIT, PAGE_READWRITE));
  if (inquiry == nullptr) return false;
  const uint8_t adapters = static_cast<uint8_t>(transport->SupportInfoEntry()() & 0xFF);
  bool found = false;
  for (uint8_t ha = 0; ha < adapters && !found; ++ha) {
    ScsiRequest request;
    std::memset(&request, 0, sizeof request);
    request.adapter = ha;
    request.target = match.target;
    request.lun = match.lun;
    request.flags = kScsiFlagsDataIn;
    request.dataLength = kInquiryLength;
    request.dataBuffer = inquiry;
    request.cdbLength = 6;
    request.senseLength = 1;
    request.cdb[0] = 0x12;  // INQUIRY
    request.cdb[4] = kInquiryLength;
    // Equal in the first 28 characters, or up to a terminator both share.
    if (transport->Execute(&request, nullptr) == 1 &&
        std::strncmp(match.identity,
                     reinterpret_cast<const char*>(inquiry + kInquiryIdentityOffset),
                     kIdentityLength) == 0) {
      *adapter = ha;
      found = true;
    }
  }
  // The manager only ever had the transport's copy of this buffer.
  VirtualFree(inquiry, 0, MEM_RELEASE);
  return found;
}

}  // namespace

int FindAspiTarget(uint32_t driveIndex, uint8_t* adapter, uint8_t* target, uint8_t* lun,
                   CScsiSupport_WinASPI* transport) {
  if (transport == nullptr || transport->SupportInfoEntry() == nullptr) return 0;
  RegistryMatch match;
  {
    HardwareKeyList list;
    if (!CollectScsiDevices(&list)) return 0;
    if (!FindDriveLetter(list, driveIndex, &match)) return 0;
  }
  uint8_t found = 0;
  if (!FindAdapter(match, transport, &found)) return 0;
  if (adapter != nullptr) *adapter = found;
  if (target != nullptr) *target = match.target;
  if (lun != nullptr) *lun = match.lun;
  return 1;
}
