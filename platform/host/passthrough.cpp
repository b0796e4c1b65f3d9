// DeviceIoControl with the SCSI pass-through control codes, delivered to the
// SCSI target behind the drive letter. The request is decoded with the same
// structure declarations that the updater uses, and checked as a port driver
// would check it.
#include <cstring>

#include "emulator/machine.h"
#include "platform/windows_api.h"

using emu::Api;
using emu::Current;
using emu::Machine;

namespace {

// Checks the fields that both request structures share and sets error only on failure. CdbLength
// has to be 1 to 16, because the caller later copies that many bytes out of the header's Cdb
// array.
template <typename Header>
bool HeaderIsSound(const Header& header, DWORD inSize, DWORD outSize, DWORD& error) {
  if (header.Length != sizeof(Header) || header.CdbLength == 0 || header.CdbLength > 16 ||
      header.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // A sense length of 0 means no sense area, so its offset is then ignored. The sums are made in
  // 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and is refused, where a 32-bit
  // sum would wrap to 0x10 and pass.
  if (header.SenseInfoLength != 0 &&
      (header.SenseInfoOffset < sizeof(Header) ||
       static_cast<uint64_t>(header.SenseInfoOffset) + header.SenseInfoLength > outSize ||
       static_cast<uint64_t>(header.SenseInfoOffset) + header.SenseInfoLength > inSize)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  return true;
}

// The length decides first: with no bytes to move the direction is None, whatever dataIn says.
// SCSI_IOCTL_DATA_UNSPECIFIED with a length also ends as None.
emu::DataDir DirectionOf(UCHAR dataIn, ULONG length) {
  if (length == 0) return emu::DataDir::None;
  if (dataIn == SCSI_IOCTL_DATA_IN) return emu::DataDir::In;
  if (dataIn == SCSI_IOCTL_DATA_OUT) return emu::DataDir::Out;
  return emu::DataDir::None;
}

}  // namespace

// The order of the checks decides which error a caller sees when several things are wrong: handle,
// overlapped, code, buffers, injected fault, drive, then the header's fields. TRUE means only that
// the target answered; whether the command succeeded stands in ScsiStatus.
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                            DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  Machine& m = Current();
  emu::KernelObject* object = m.FindObject(reinterpret_cast<uintptr_t>(device));
  if (object == nullptr || object->kind != emu::ObjectKind::Device) {
    m.lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (overlapped != nullptr) {
    m.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (code != IOCTL_SCSI_PASS_THROUGH && code != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
    m.lastError = ERROR_CALL_NOT_IMPLEMENTED;
    return FALSE;
  }
  const bool direct = code == IOCTL_SCSI_PASS_THROUGH_DIRECT;
  const size_t headerSize = direct ? sizeof(SCSI_PASS_THROUGH_DIRECT) : sizeof(SCSI_PASS_THROUGH);
  // Request and reply share one buffer, since status and sense are written back into it. Both
  // sizes must cover the header before any field of it is read.
  if (in == nullptr || out == nullptr || in != out || inSize < headerSize || outSize < headerSize) {
    m.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (m.faults.Check(Api::DeviceIoControl)) {
    m.lastError = ERROR_GEN_FAILURE;
    return FALSE;
  }
  auto drive = m.drives.find(object->drive);
  if (drive == m.drives.end() || !drive->second.target) {
    m.lastError = ERROR_FILE_NOT_FOUND;
    return FALSE;
  }

  uint8_t* buffer = static_cast<uint8_t*>(out);
  emu::ScsiCommand command;
  emu::CommandLogEntry entry;
  entry.drive = object->drive;
  DWORD error = ERROR_SUCCESS;
  // Both branches fill these, so that the reply is written back by the same code for either
  // structure.
  UCHAR* statusField = nullptr;
  ULONG senseOffset = 0;
  UCHAR senseLength = 0;
  DWORD dataEnd = 0;
  if (direct) {
    auto* header = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
    if (!HeaderIsSound(*header, inSize, outSize, error) ||
        (header->DataTransferLength != 0 && header->DataBuffer == nullptr)) {
      // When the header passed but the data check failed, error is still ERROR_SUCCESS and must be
      // replaced.
      m.lastError = error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    entry.transport = "pass-through-direct";
    entry.timeoutSeconds = header->TimeOutValue;
    command.cdb.assign(header->Cdb, header->Cdb + header->CdbLength);
    command.dir = DirectionOf(header->DataIn, header->DataTransferLength);
    command.dataLength = header->DataTransferLength;
    command.data = static_cast<uint8_t*>(header->DataBuffer);
    statusField = &header->ScsiStatus;
    senseOffset = header->SenseInfoOffset;
    senseLength = header->SenseInfoLength;
    // The data go through the caller's own DataBuffer, so only the header counts as returned here.
    dataEnd = static_cast<DWORD>(headerSize);
  } else {
    auto* header = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer);
    // Offset 80 with 512 bytes gives 592, and both sizes must reach that far.
    const uint64_t end = static_cast<uint64_t>(header->DataBufferOffset) + header->DataTransferLength;
    if (!HeaderIsSound(*header, inSize, outSize, error) ||
        (header->DataTransferLength != 0 &&
         (header->DataBufferOffset < headerSize || end > outSize || end > inSize))) {
      m.lastError = error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    entry.transport = "pass-through";
    entry.timeoutSeconds = header->TimeOutValue;
    command.cdb.assign(header->Cdb, header->Cdb + header->CdbLength);
    command.dir = DirectionOf(header->DataIn, header->DataTransferLength);
    command.dataLength = header->DataTransferLength;
    command.data = header->DataTransferLength != 0 ? buffer + header->DataBufferOffset : nullptr;
    statusField = &header->ScsiStatus;
    senseOffset = header->SenseInfoOffset;
    senseLength = header->SenseInfoLength;
    dataEnd = static_cast<DWORD>(end);
  }

  const emu::ScsiReply reply = m.Deliver(*drive->second.target, entry, command);
  if (!reply.delivered) {
    m.lastError = ERROR_IO_DEVICE;
    return FALSE;
  }
  *statusField = reply.status;
  if (reply.status != emu::kStatusGood && senseLength != 0 && !reply.sense.empty()) {
    // Cuts the sense to the room the caller gave: 18 bytes into a length of 8 copies 8.
    // HeaderIsSound has already placed that room inside the buffer.
    const size_t n = reply.sense.size() < senseLength ? reply.sense.size() : senseLength;
    std::memcpy(buffer + senseOffset, reply.sense.data(), n);
  }
  if (returned != nullptr) *returned = dataEnd;
  return TRUE;
}
