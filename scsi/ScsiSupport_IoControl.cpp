// SCSI commands through IOCTL_SCSI_PASS_THROUGH (data copied through one
// buffer) and IOCTL_SCSI_PASS_THROUGH_DIRECT (the caller's buffer handed to
// the driver) on a drive letter's device.
#include "scsi/ScsiSupport_IoControl.h"

#include <cstring>

#include "platform/windows_api.h"

#if defined(_WIN32) && !defined(_WIN64)
// These layouts are shared with the driver, so different structure packing must stop the 32-bit
// build rather than misplace a field.
static_assert(sizeof(SCSI_PASS_THROUGH) == 44, "SCSI_PASS_THROUGH is 44 bytes");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "SCSI_PASS_THROUGH_DIRECT is 44 bytes");
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12, "transfer length at 12");
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16, "timeout at 16");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20, "data offset at 20");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24, "sense offset at 24");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28, "CDB at 28");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "data buffer at 20");
// The sense area ends at 44 + 18 = 62, and adding 3 before dividing by 4 rounds that up to 64.
static_assert(PassThroughDataOffset(18) == 64, "data area at 64 for 18 sense bytes");
static_assert(PassThroughDataOffset(16) == 60, "data area at 60 for 16 sense bytes");
static_assert(PassThroughDataOffset(0) == 44, "data area at 44 without sense");
#endif

namespace {

// "\\.\X:" and its terminator.
constexpr SIZE_T kDrivePathSize = 7;

// The data-in bit is tested first and wins if both are set. Only these two bits count: 0x48 is
// data in, 0x50 is data out, and 0x40 alone gives no direction.
UCHAR DataInOf(uint8_t flags) {
  if ((flags & kScsiFlagDirIn) != 0) return SCSI_IOCTL_DATA_IN;
  if ((flags & kScsiFlagDirOut) != 0) return SCSI_IOCTL_DATA_OUT;
  return SCSI_IOCTL_DATA_UNSPECIFIED;
}

// The fields that both pass-through headers share; the buffer is zeroed.
template <typename Header>
void FillHeader(Header* header, const ScsiRequest& request) {
  header->Length = sizeof(Header);
  header->CdbLength = request.cdbLength;
  header->SenseInfoLength = request.senseLength;
  header->DataIn = DataInOf(request.flags);
  header->DataTransferLength = request.dataLength;
  header->TimeOutValue = kPassThroughTimeoutSeconds;
  header->SenseInfoOffset = sizeof(Header);
  // Relies on Execute, which passes on only requests with a CDB length of at most 16.
  std::memcpy(header->Cdb, request.cdb, request.cdbLength);
}

// Status and sense as the driver left them, whether or not the call succeeded.
template <typename Header>
void TakeStatusAndSense(ScsiRequest* request, const uint8_t* buffer) {
  const Header* header = reinterpret_cast<const Header*>(buffer);
  // The mask drops the bits outside 0x1E, so a raw 0x01 becomes 0 and counts as success in
  // Execute, while 0x02 stays 0x02.
  request->status = header->ScsiStatus & kPassThroughStatusMask;
  if (request->senseLength != 0) {
    std::memcpy(request->sense, buffer + sizeof(Header), request->senseLength);
  }
}

// The address is all zeros because the device is reached through its handle, and FillHeader does
// not use the request's address. Each pointer may be null.
void StoreAddress(uint8_t* adapter, uint8_t* target, uint8_t* lun) {
  if (adapter != nullptr) *adapter = 0;
  if (target != nullptr) *target = 0;
  if (lun != nullptr) *lun = 0;
}

}  // namespace

CScsiSupport_IoControl::CScsiSupport_IoControl()
    : driveIndex_(-1), devicePath_(nullptr), deviceHandle_(INVALID_HANDLE_VALUE), keptOpen_(0) {}

int CScsiSupport_IoControl::AttachDrive(uint32_t driveIndex, uint8_t* adapter, uint8_t* target,
                                        uint8_t* lun) {
  // Index 25 is Z:, the last letter the path can name. A refused index leaves the present binding
  // alone, unlike a failed allocation, which releases it.
  if (driveIndex > 25) return 0;
  char* path = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kDrivePathSize));
  if (path == nullptr) {
    Release();
    return 0;
  }
  // A second attach gives up the first binding instead of leaking it.
  DropDevice();
  driveIndex_ = static_cast<int32_t>(driveIndex);
  devicePath_ = path;
  wsprintfA(devicePath_, "\\\\.\\%c:", static_cast<int>('A' + driveIndex));
  StoreAddress(adapter, target, lun);
  return 1;
}

int CScsiSupport_IoControl::AttachPath(const char* path, uint8_t* adapter, uint8_t* target,
                                       uint8_t* lun) {
  if (path == nullptr) return 0;
  const size_t size = std::strlen(path) + 1;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (copy == nullptr) {
    Release();
    return 0;
  }
  // Copied before the old path is freed, so path may be the string that DevicePath() returned.
  std::memcpy(copy, path, size);
  DropDevice();
  devicePath_ = copy;
  StoreAddress(adapter, target, lun);
  return 1;
}

// Shared by both attach calls and Release. Resetting the path and handle to their constructed
// values keeps a second call from freeing or closing them twice.
void CScsiSupport_IoControl::DropDevice() {
  if (devicePath_ != nullptr) HeapFree(GetProcessHeap(), 0, devicePath_);
  devicePath_ = nullptr;
  if (deviceHandle_ != INVALID_HANDLE_VALUE) CloseHandle(deviceHandle_);
  deviceHandle_ = INVALID_HANDLE_VALUE;
  keptOpen_ = 0;
}

void CScsiSupport_IoControl::Release() {
  DropDevice();
  driveIndex_ = -1;
}

int CScsiSupport_IoControl::OpenDevice() {
  // Without a path there is nothing to open; the call is not made at all.
  if (devicePath_ == nullptr) {
    deviceHandle_ = INVALID_HANDLE_VALUE;
    return 0;
  }
  // Without the overlapped flag, DeviceIoControl on this handle returns only when the command has
  // ended, so its buffer can be freed right after. Sharing read and write allows other handles to
  // the device to stay open.
  deviceHandle_ = CreateFileA(devicePath_, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  return deviceHandle_ != INVALID_HANDLE_VALUE ? 1 : 0;
}

// Called on each way out of a command once the device is open; a handle kept by Open is left for
// Close.
void CScsiSupport_IoControl::ClosePerCommandHandle() {
  if (keptOpen_ == 0 && deviceHandle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(deviceHandle_);
    deviceHandle_ = INVALID_HANDLE_VALUE;
  }
}

// Repeated calls succeed without opening again, and they are not counted: one Close undoes them
// all.
int CScsiSupport_IoControl::Open() {
  if (keptOpen_ != 0) return 1;
  if (deviceHandle_ == INVALID_HANDLE_VALUE && OpenDevice() == 0) return 0;
  keptOpen_ = 1;
  return 1;
}

void CScsiSupport_IoControl::Close() {
  if (keptOpen_ == 0) return;
  if (deviceHandle_ != INVALID_HANDLE_VALUE) CloseHandle(deviceHandle_);
  deviceHandle_ = INVALID_HANDLE_VALUE;
  keptOpen_ = 0;
}

int CScsiSupport_IoControl::ExecuteBuffered(ScsiRequest* request) {
  // Without a prior Open, the device is opened for this one command and closed again on the way
  // out.
  if (keptOpen_ == 0 && deviceHandle_ == INVALID_HANDLE_VALUE && OpenDevice() == 0) return 0;

  const size_t dataOffset = PassThroughDataOffset(request->senseLength);
  // Execute sends at most 16384 data bytes this way, so with 18 sense bytes the 32-bit build needs
  // no more than 64 + 16384 = 16448.
  const size_t size = dataOffset + request->dataLength;
  auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (buffer == nullptr) {
    ClosePerCommandHandle();
    return 0;
  }
  // VirtualAlloc returns zeroed pages, so the header fields that FillHeader leaves out are 0.
  auto* header = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer);
  FillHeader(header, *request);
  header->DataBufferOffset = dataOffset;
  // Copied in for both directions: a data-in command that transfers less
  // than asked leaves the rest of the caller's buffer as it was.
  if (request->dataBuffer != nullptr) {
    std::memcpy(buffer + dataOffset, request->dataBuffer, request->dataLength);
  }

  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(deviceHandle_, IOCTL_SCSI_PASS_THROUGH, buffer,
                                  static_cast<DWORD>(size), buffer, static_cast<DWORD>(size),
                                  &returned, nullptr);

  TakeStatusAndSense<SCSI_PASS_THROUGH>(request, buffer);
  if (request->dataBuffer != nullptr) {
    std::memcpy(request->dataBuffer, buffer + dataOffset, request->dataLength);
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  ClosePerCommandHandle();
  return ok != FALSE ? 1 : 0;
}

int CScsiSupport_IoControl::ExecuteDirect(ScsiRequest* request) {
  if (keptOpen_ == 0 && deviceHandle_ == INVALID_HANDLE_VALUE && OpenDevice() == 0) return 0;

  const size_t size = sizeof(SCSI_PASS_THROUGH_DIRECT) + request->senseLength;
  auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (buffer == nullptr) {
    ClosePerCommandHandle();
    return 0;
  }
  auto* header = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
  FillHeader(header, *request);
  // The driver transfers to or from the caller's memory itself, so this path copies no data and
  // its block holds just the header and the sense bytes.
  header->DataBuffer = request->dataBuffer;

  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(deviceHandle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer,
                                  static_cast<DWORD>(size), buffer, static_cast<DWORD>(size),
                                  &returned, nullptr);

  TakeStatusAndSense<SCSI_PASS_THROUGH_DIRECT>(request, buffer);
  VirtualFree(buffer, 0, MEM_RELEASE);
  ClosePerCommandHandle();
  return ok != FALSE ? 1 : 0;
}

int CScsiSupport_IoControl::Execute(ScsiRequest* request, ScsiResult* result) {
  if (request == nullptr) return 0;

  int answer = 0;
  // A CDB or sense length beyond the record's fields is refused unsent.
  if (request->cdbLength <= kScsiCdbMax && request->senseLength <= kScsiSenseMax) {
    // A request of 16384 bytes still goes through the copy; one of 16385 goes direct.
    answer = request->dataLength <= kBufferedPassThroughMax ? ExecuteBuffered(request)
                                                            : ExecuteDirect(request);
  }
  // Both tests are needed: the driver call can succeed while the device reports a failure such as
  // CHECK CONDITION, 0x02. On success the result is left unwritten.
  if (answer != 0 && request->status == 0) return 1;
  if (result != nullptr) {
    // A device failure is reported with its status and sense; a refused request or failed call
    // gets the 0xFF markers, even if the driver left a status in the request.
    if (answer != 0) {
      FillResultFromRequest(*request, result);
    } else {
      FillResultUndelivered(*request, result);
    }
  }
  return 0;
}
