// DeviceIoControl with the SCSI pass-through control codes, delivered to the
// SCSI target behind the drive letter. Both codes are METHOD_BUFFERED: the
// input is copied into one system buffer, the driver works on that copy, and
// the bytes it reports are copied back to the output. The request is decoded
// with the same structure declarations that the updater uses and checked as a
// port driver checks it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"

using emu::Api;
using emu::Current;
using emu::Machine;

namespace {

// Longest timeout a port driver accepts: 30 hours.
constexpr ULONG kMaxTimeOutSeconds = 30 * 60 * 60;

struct Range {
  uint64_t begin;
  uint64_t end;
};

bool Overlap(const Range& a, const Range& b) { return a.begin < b.end && b.begin < a.end; }

// Checks what both headers share; data placement is checked by the caller.
template <typename Header>
bool HeaderIsSound(const Header& header, DWORD outSize) {
  if (header.Length != sizeof(Header) || header.CdbLength == 0 || header.CdbLength > 16 ||
      header.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED || header.TimeOutValue == 0 ||
      header.TimeOutValue > kMaxTimeOutSeconds) {
    return false;
  }
  if (header.SenseInfoLength != 0 &&
      (header.SenseInfoOffset < sizeof(Header) ||
       static_cast<uint64_t>(header.SenseInfoOffset) + header.SenseInfoLength > outSize)) {
    return false;
  }
  return true;
}

// Where the data of a buffered request must fit: data in comes back through
// the output, data out arrives through the input.
bool DataFits(UCHAR dataIn, uint64_t end, DWORD inSize, DWORD outSize) {
  if (dataIn == SCSI_IOCTL_DATA_IN) return end <= outSize;
  if (dataIn == SCSI_IOCTL_DATA_OUT) return end <= inSize;
  return end <= inSize && end <= outSize;
}

emu::DataDir DirectionOf(UCHAR dataIn, ULONG length) {
  if (length == 0) return emu::DataDir::None;
  if (dataIn == SCSI_IOCTL_DATA_IN) return emu::DataDir::In;
  if (dataIn == SCSI_IOCTL_DATA_OUT) return emu::DataDir::Out;
  return emu::DataDir::None;
}

BOOL Fail(DWORD error) {
  emu::LastError() = error;
  return FALSE;
}

}  // namespace

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                            DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  emu::ApiLock lock;
  Machine& m = Current();
  const bool injected = m.faults.Check(Api::DeviceIoControl);  // counts every call
  emu::KernelObject* object = m.FindObject(reinterpret_cast<uintptr_t>(device));
  if (object == nullptr || object->kind != emu::ObjectKind::Device) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // The handle is synchronous; a synchronous call must name its byte count.
  if (overlapped != nullptr || returned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *returned = 0;
  // A control code the driver does not handle.
  if (code != IOCTL_SCSI_PASS_THROUGH && code != IOCTL_SCSI_PASS_THROUGH_DIRECT) {
    return Fail(ERROR_INVALID_FUNCTION);
  }
  // Both codes require a handle opened for reading and writing.
  if ((object->access & GENERIC_READ) == 0 || (object->access & GENERIC_WRITE) == 0) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if ((inSize != 0 && in == nullptr) || (outSize != 0 && out == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (injected) return Fail(ERROR_GEN_FAILURE);
  auto drive = m.drives.find(object->drive);
  if (drive == m.drives.end() || !drive->second.target || drive->second.target->faults.absent) {
    return Fail(ERROR_FILE_NOT_FOUND);  // the device went away while open
  }
  emu::ScsiTarget& target = *drive->second.target;

  const bool direct = code == IOCTL_SCSI_PASS_THROUGH_DIRECT;
  const size_t headerSize = direct ? sizeof(SCSI_PASS_THROUGH_DIRECT) : sizeof(SCSI_PASS_THROUGH);
  if (inSize < headerSize || outSize < headerSize) return Fail(ERROR_INVALID_PARAMETER);

  // The system buffer: the input, zero beyond it up to the output size.
  std::vector<uint8_t> system(std::max(inSize, outSize), 0);
  std::memcpy(system.data(), in, inSize);
  uint8_t* buffer = system.data();

  emu::ScsiCommand command;
  command.raw = emu::TransportRequest{code, buffer, inSize, outSize};
  emu::CommandLogEntry entry;
  entry.drive = object->drive;
  UCHAR* statusField = nullptr;
  ULONG senseOffset = 0;
  UCHAR senseLength = 0;
  uint64_t information = headerSize;
  if (direct) {
    auto* header = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
    const uintptr_t address = reinterpret_cast<uintptr_t>(header->DataBuffer);
    if (!HeaderIsSound(*header, outSize) ||
        (header->DataTransferLength != 0 &&
         (header->DataBuffer == nullptr || (address & target.alignmentMask) != 0))) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    entry.transport = "pass-through-direct";
    entry.timeoutSeconds = header->TimeOutValue;
    command.cdb.assign(header->Cdb, header->Cdb + header->CdbLength);
    command.dir = DirectionOf(header->DataIn, header->DataTransferLength);
    command.dataLength = header->DataTransferLength;
    command.data = header->DataTransferLength != 0 ? static_cast<uint8_t*>(header->DataBuffer)
                                                   : nullptr;
    statusField = &header->ScsiStatus;
    senseOffset = header->SenseInfoOffset;
    senseLength = header->SenseInfoLength;
  } else {
    auto* header = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer);
    const Range data{header->DataBufferOffset,
                     static_cast<uint64_t>(header->DataBufferOffset) + header->DataTransferLength};
    const Range sense{header->SenseInfoOffset,
                      static_cast<uint64_t>(header->SenseInfoOffset) + header->SenseInfoLength};
    if (!HeaderIsSound(*header, outSize)) return Fail(ERROR_INVALID_PARAMETER);
    // The data area lies after the header, within the buffer, aligned as the
    // adapter needs, and apart from the sense area.
    if (header->DataTransferLength != 0 &&
        (data.begin < headerSize || !DataFits(header->DataIn, data.end, inSize, outSize) ||
         (header->DataBufferOffset & target.alignmentMask) != 0 ||
         (header->SenseInfoLength != 0 && Overlap(data, sense)))) {
      return Fail(ERROR_INVALID_PARAMETER);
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
    // Data in, or data of unspecified direction, comes back with the header.
    if (header->DataTransferLength != 0 && header->DataIn != SCSI_IOCTL_DATA_OUT) {
      information = std::max(information, data.end);
    }
  }
  if (senseLength != 0) {
    information = std::max<uint64_t>(information, uint64_t{senseOffset} + senseLength);
  }

  const emu::ScsiReply reply = m.Deliver(target, entry, command);
  if (!reply.delivered) return Fail(ERROR_IO_DEVICE);  // nothing comes back
  *statusField = reply.status;
  // Sense data is gathered only after CHECK CONDITION.
  if (reply.status == emu::kStatusCheckCondition && senseLength != 0 && !reply.sense.empty()) {
    const size_t n = std::min<size_t>(reply.sense.size(), senseLength);
    std::memcpy(buffer + senseOffset, reply.sense.data(), n);
  }
  const size_t back = static_cast<size_t>(std::min<uint64_t>(information, outSize));
  std::memcpy(out, buffer, back);
  *returned = static_cast<DWORD>(back);
  return TRUE;
}
