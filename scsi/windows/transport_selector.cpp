// Choosing and binding the transport of this system.
#include "scsi/windows/transport_selector.h"

#include <cstring>
#include <new>

#include "win32/windows_api.h"
#include "scsi/windows/aspi_transport.h"
#include "scsi/windows/pass_through_transport.h"

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

namespace {

template <typename Transport>
std::unique_ptr<ScsiTransport> Bound(uint32_t driveIndex) {
  std::unique_ptr<Transport> transport(new (std::nothrow) Transport());
  if (transport == nullptr || !transport->AttachDrive(driveIndex)) return nullptr;
  return transport;
}

}  // namespace

bool TransportSelector::IsWindowsNT() {
  if (family_ == Family::Unknown) {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    BOOL ok = GetVersionExA(&info);
    if (!ok) {
      info.dwOSVersionInfoSize = sizeof(info);
      ok = GetVersionExA(&info);
    }
    family_ = ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? Family::Nt : Family::Other;
  }
  return family_ == Family::Nt;
}

std::unique_ptr<ScsiTransport> TransportSelector::OpenDrive(uint32_t driveIndex) {
  if (IsWindowsNT()) return Bound<PassThroughTransport>(driveIndex);
  return Bound<AspiTransport>(driveIndex);
}
