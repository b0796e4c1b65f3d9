// The kernel's side of a USB/IP stream, for the device program's tests: a
// socket pair whose other end a UsbipServer serves in a thread, and helpers
// that send imports, submits and unlinks and read back the exact answers.
// Every read has a time limit, so a device that does not answer fails the
// test instead of hanging it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/machine.h"
#include "emulator/machine_file.h"
#include "emulator/usb_device/usbip_server.h"

namespace tk930s_test {

struct Ret {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  int32_t status = 0;
  uint32_t actualLength = 0;
  std::vector<uint8_t> header;  // the 48 bytes as received
  std::vector<uint8_t> data;    // IN data that followed
};

struct Csw {
  uint32_t signature = 0;
  uint32_t tag = 0;
  uint32_t residue = 0;
  uint8_t status = 0xFF;
};

struct ScsiResult {
  std::vector<uint8_t> data;  // all data-in URBs, in order
  Csw csw;
};

// The host's end of a connected USB/IP stream.
class UsbipClient {
 public:
  UsbipClient() = default;
  explicit UsbipClient(int fd) : client_(fd) {}
  virtual ~UsbipClient();
  UsbipClient(const UsbipClient&) = delete;
  UsbipClient& operator=(const UsbipClient&) = delete;

  // Raw stream access.
  void Send(const std::vector<uint8_t>& bytes);
  // Exactly n bytes within the time limit; fails the test otherwise.
  std::vector<uint8_t> Receive(size_t n, int timeoutMs = 2000);
  // True when nothing arrives within the time.
  bool Silent(int timeoutMs = 200);
  // True when the server closed its end (end of stream) within the time.
  bool Closed(int timeoutMs = 2000);

  // Operations.
  std::vector<uint8_t> Import(const std::string& busId = "1-1");
  // Import, then SET_CONFIGURATION 1.
  void Plug();

  // URBs. Submit returns the sequence number used.
  uint32_t Submit(uint8_t endpoint, bool in, uint32_t length, const std::vector<uint8_t>& setup,
                  const std::vector<uint8_t>& dataOut = {});
  uint32_t Unlink(uint32_t seqnum);
  // The next answer; IN data is read when the answered submit was IN.
  Ret Next(int timeoutMs = 2000);

  // A control transfer; returns its answer.
  Ret Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
              uint16_t length);
  // A whole bulk-only command: CBW, data, CSW, one URB per phase.
  ScsiResult Scsi(const std::vector<uint8_t>& cdb, bool in, uint32_t length,
                  const std::vector<uint8_t>& dataOut = {});
  static std::vector<uint8_t> Cbw(const std::vector<uint8_t>& cdb, bool in, uint32_t length,
                                  uint32_t tag, uint8_t lun = 0);
  static Csw ParseCsw(const std::vector<uint8_t>& bytes);

 protected:
  int client_ = -1;

 private:
  uint32_t nextSeq_ = 1;
  uint32_t nextTag_ = 0x100;
  std::vector<std::pair<uint32_t, bool>> submits_;  // seqnum, IN
};

// A product, its machine and the device program's layers around it, served
// in a thread over a socket pair.
class DeviceUnderTest : public UsbipClient {
 public:
  // The first product of a machine file's text (empty: the default machine);
  // unansweredStalls as the device program's --unanswered stall.
  explicit DeviceUnderTest(const std::string& machineText = "", bool unansweredStalls = false);
  ~DeviceUnderTest() override;

  emu::Machine& machine() { return *machine_; }
  emu::Tk930sBridge& bridge() { return *info_.products.front().bridge; }

  // Closes the client end and returns what ServeStream returned.
  bool Finish(std::string* error = nullptr);

 private:
  std::unique_ptr<emu::Machine> machine_;
  emu::MachineFileInfo info_;
  std::unique_ptr<usbdev::OpticalDriveUnit> unit_;
  std::unique_ptr<usbdev::MassStorageDevice> device_;
  std::unique_ptr<usbdev::UsbipServer> server_;
  int serverFd_ = -1;
  std::thread thread_;
  bool served_ = false;
  std::string serveError_;
};

uint32_t Be32At(const std::vector<uint8_t>& bytes, size_t at);
uint16_t Be16At(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace tk930s_test
