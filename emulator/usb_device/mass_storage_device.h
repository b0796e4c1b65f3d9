// The product's USB device behind the USB/IP stream: the standard control
// requests on endpoint 0, the mass-storage class requests, and the
// bulk-only transport on endpoints 1 (IN) and 2 (OUT) that carries command
// blocks to the drive. Transfers are URBs: each one is answered at once or
// stays pending until the device has something for it (or it is unlinked).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "emulator/usb_device/optical_drive_commands.h"
#include "emulator/usb_device/usb_identity.h"

namespace usbdev {

// Linux URB status values that the USB/IP stream carries.
constexpr int32_t kUrbOk = 0;
constexpr int32_t kUrbStall = -32;       // -EPIPE
constexpr int32_t kUrbUnlinked = -104;   // -ECONNRESET
constexpr int32_t kUrbNoRoom = -12;      // -ENOMEM

// The largest data transfer a command block may announce. The product never
// moves more than a 4 KiB flash chunk (the CIS is 256 bytes, the INQUIRY
// data 56); a block announcing more is refused before it runs, and nothing
// of that size is ever held.
constexpr uint32_t kMaxCommandTransfer = 64 * 1024;
// What may wait on one bulk endpoint: this many transfers, holding at most
// this many bytes of data out (one transfer of the largest size a URB may
// have). A transfer past either bound is given back at once with kUrbNoRoom.
constexpr size_t kMaxPendingTransfers = 32;
constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;

struct UrbCompletion {
  uint32_t seqnum = 0;
  int32_t status = kUrbOk;
  uint32_t actualLength = 0;
  std::vector<uint8_t> dataIn;  // IN transfers: the actualLength bytes
};

class MassStorageDevice {
 public:
  MassStorageDevice(UsbIdentity identity, OpticalDriveUnit& unit);

  // One transfer. endpoint is the number (0 to 15); for endpoint 0, setup is
  // the 8-byte setup packet. Completions, this one's or earlier pending
  // ones', are appended to done.
  void Submit(uint32_t seqnum, uint8_t endpoint, bool in, uint32_t length,
              const uint8_t setup[8], std::vector<uint8_t> dataOut,
              std::vector<UrbCompletion>& done);
  // Drops a pending transfer; false when none has this number.
  bool Unlink(uint32_t seqnum);

  // The device unplugged: nothing pending, unconfigured, transport idle.
  void Unplug();

  const UsbIdentity& identity() const { return identity_; }

  // How a command that the bridge leaves unanswered ends: by default the
  // device stays silent until the host gives up and resets it; with stalls
  // both bulk endpoints halt at once until the class reset, a transport
  // failure that the host sees without waiting for its timeout.
  void SetUnansweredStalls(bool stalls) { unansweredStalls_ = stalls; }

 private:
  enum class Stage { Command, DataOut, DataIn, Status, Hung };
  struct PendingUrb {
    uint32_t seqnum;
    uint32_t length;
    std::vector<uint8_t> dataOut;
  };

  UrbCompletion Control(uint32_t seqnum, const uint8_t setup[8], uint32_t length);
  void ResetTransport();
  void Pump(std::vector<UrbCompletion>& done);
  bool ServeOut(PendingUrb& urb, UrbCompletion& completion);
  bool ServeIn(const PendingUrb& urb, UrbCompletion& completion);
  void TakeCommandBlock(const std::vector<uint8_t>& block);
  void RefuseTransfer();
  void RunCommand();
  void StallBoth();

  UsbIdentity identity_;
  OpticalDriveUnit& unit_;
  bool configured_ = false;
  bool haltedIn_ = false;
  bool haltedOut_ = false;
  bool needsResetRecovery_ = false;  // after an invalid command block
  bool unansweredStalls_ = false;
  std::deque<PendingUrb> pendingIn_;
  std::deque<PendingUrb> pendingOut_;

  // The command in progress.
  Stage stage_ = Stage::Command;
  uint32_t tag_ = 0;
  uint32_t expected_ = 0;  // dCBWDataTransferLength
  bool hostIn_ = false;
  std::vector<uint8_t> cdb_;
  std::vector<uint8_t> data_;  // received (OUT) or to send (IN)
  size_t sent_ = 0;
  bool zeroLengthPacketDue_ = false;
  uint32_t residue_ = 0;
  uint8_t cswStatus_ = 0;
};

}  // namespace usbdev
