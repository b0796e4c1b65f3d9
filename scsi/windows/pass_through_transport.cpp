// SCSI commands through IOCTL_SCSI_PASS_THROUGH (data copied through one
// buffer) and IOCTL_SCSI_PASS_THROUGH_DIRECT (the caller's buffer handed to
// the driver) on a drive letter's device.
#include "scsi/windows/pass_through_transport.h"

#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH) == 44, "SCSI_PASS_THROUGH is 44 bytes");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "SCSI_PASS_THROUGH_DIRECT is 44 bytes");
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12, "transfer length at 12");
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16, "timeout at 16");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20, "data offset at 20");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24, "sense offset at 24");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28, "CDB at 28");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "data buffer at 20");
static_assert(PassThroughDataOffset(18) == 64, "data area at 64 for 18 sense bytes");
static_assert(PassThroughDataOffset(16) == 60, "data area at 60 for 16 sense bytes");
static_assert(PassThroughDataOffset(0) == 44, "data area at 44 without sense");
#endif

namespace {

// "\\.\X:" and its terminator.
constexpr SIZE_T kDrivePathSize = 7;

UCHAR DataInOf(DataDirection direction) {
  switch (direction) {
    case DataDirection::In:
      return SCSI_IOCTL_DATA_IN;
    case DataDirection::Out:
      return SCSI_IOCTL_DATA_OUT;
    case DataDirection::None:
      break;
  }
  return SCSI_IOCTL_DATA_UNSPECIFIED;
}

// The fields that both pass-through headers share; the buffer is zeroed.
template <typename Header>
void FillHeader(Header* header, const ScsiCommand& command) {
  header->Length = sizeof(Header);
  header->CdbLength = command.cdbLength;
  header->SenseInfoLength = command.senseLength;
  header->DataIn = DataInOf(command.direction);
  header->DataTransferLength = command.dataLength;
  header->TimeOutValue = command.timeoutSeconds;
  header->SenseInfoOffset = sizeof(Header);
  std::memcpy(header->Cdb, command.cdb, command.cdbLength);
}

// How the two control codes differ: the buffer's size, where the data goes,
// and whether it comes back through the buffer.
struct Buffered {
  using Header = SCSI_PASS_THROUGH;
  static constexpr DWORD kControlCode = IOCTL_SCSI_PASS_THROUGH;
  static size_t Size(const ScsiCommand& command) {
    return PassThroughDataOffset(command.senseLength) + command.dataLength;
  }
  // Copied in for every direction: a data-in command that transfers less
  // than asked leaves the rest of the caller's buffer as it was.
  static void PlaceData(Header* header, uint8_t* buffer, const ScsiCommand& command) {
    const size_t offset = PassThroughDataOffset(command.senseLength);
    header->DataBufferOffset = offset;
    if (command.Data() != nullptr) std::memcpy(buffer + offset, command.Data(), command.dataLength);
  }
  // Whether or not the call succeeded, as the driver left the data area.
  static void TakeData(const uint8_t* buffer, const ScsiCommand& command) {
    if (command.direction == DataDirection::Out || command.dataIn == nullptr) return;
    std::memcpy(command.dataIn, buffer + PassThroughDataOffset(command.senseLength),
                command.dataLength);
  }
};

struct Direct {
  using Header = SCSI_PASS_THROUGH_DIRECT;
  static constexpr DWORD kControlCode = IOCTL_SCSI_PASS_THROUGH_DIRECT;
  static size_t Size(const ScsiCommand& command) { return sizeof(Header) + command.senseLength; }
  // The driver only reads the data of a data-out command.
  static void PlaceData(Header* header, uint8_t*, const ScsiCommand& command) {
    header->DataBuffer = const_cast<uint8_t*>(command.Data());
  }
  static void TakeData(const uint8_t*, const ScsiCommand&) {}
};

// One command on an open device: the buffer, the control call, and the
// result from status and sense as the driver left them.
template <typename Code>
ScsiResult Send(HANDLE device, const ScsiCommand& command) {
  using Header = typename Code::Header;
  const size_t size = Code::Size(command);
  auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (buffer == nullptr) return NotDeliveredResult(GetLastError());
  auto* header = reinterpret_cast<Header*>(buffer);
  FillHeader(header, command);
  Code::PlaceData(header, buffer, command);

  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, Code::kControlCode, buffer, static_cast<DWORD>(size),
                                  buffer, static_cast<DWORD>(size), &returned, nullptr);

  // Taken before any other call can change it.
  const DWORD error = ok != FALSE ? 0 : GetLastError();
  Code::TakeData(buffer, command);
  // The status byte as the device gave it: only GOOD (0) is success.
  const ScsiResult result =
      ok != FALSE
          ? DeliveredResult(header->ScsiStatus, buffer + sizeof(Header), command.senseLength)
          : NotDeliveredResult(error);
  VirtualFree(buffer, 0, MEM_RELEASE);
  return result;
}

}  // namespace

PassThroughTransport::PassThroughTransport() : driveIndex_(-1), devicePath_(nullptr) {}

PassThroughTransport::~PassThroughTransport() { Release(); }

bool PassThroughTransport::AttachDrive(uint32_t driveIndex) {
  if (driveIndex > kLastDriveIndex) return false;
  char* path = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kDrivePathSize));
  if (path == nullptr) {
    Release();
    return false;
  }
  // A second attach gives up the first binding instead of leaking it.
  Release();
  driveIndex_ = static_cast<int32_t>(driveIndex);
  devicePath_ = path;
  wsprintfA(devicePath_, "\\\\.\\%c:", static_cast<int>('A' + driveIndex));
  return true;
}

void PassThroughTransport::Release() {
  if (devicePath_ != nullptr) HeapFree(GetProcessHeap(), 0, devicePath_);
  devicePath_ = nullptr;
  driveIndex_ = -1;
}

ScsiResult PassThroughTransport::Execute(const ScsiCommand& command) {
  // A CDB or sense length beyond the fields, or no device to open: refused
  // before any call is made.
  if (command.cdbLength > kScsiCdbMax || command.senseLength > kScsiSenseMax ||
      devicePath_ == nullptr) {
    return NotDeliveredResult();
  }
  const HANDLE device =
      CreateFileA(devicePath_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return NotDeliveredResult(GetLastError());
  const ScsiResult result = command.dataLength <= kBufferedPassThroughMax
                                ? Send<Buffered>(device, command)
                                : Send<Direct>(device, command);
  CloseHandle(device);
  return result;
}
