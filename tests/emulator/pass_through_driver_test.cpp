// The emulated pass-through driver behind DeviceIoControl: the requests it
// refuses as a port driver does, and what it copies back as a buffered
// control code does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "emulator/machine.h"
#include "win32/windows_api.h"
#include "tests/support/scsi_test_target.h"

namespace {

// Builds pass-through requests by hand, sends them with DeviceIoControl to a scripted target on
// drive E, and checks the return value, the last error, the output bytes and the machine's command
// log. BufferedRequest gives a sound request that tests then spoil or send as it is. The log is
// the evidence of whether a request got as far as the device: it grows by one for an accepted
// request and stays as it was for a refused one. The fixture opens the device before each test and
// closes it before checking for leftovers.
constexpr size_t kSenseAt = sizeof(SCSI_PASS_THROUGH);
// Rounds the end of the sense bytes up to a multiple of 4, because a misaligned data area is
// refused. With a 44-byte header, 44 + 18 = 62 becomes 64, which leaves two padding bytes.
constexpr size_t kDataAt = (sizeof(SCSI_PASS_THROUGH) + 18 + 3) / 4 * 4;

// A well-formed buffered request: header, 18 sense bytes, data area.
std::vector<uint8_t> BufferedRequest(UCHAR dataIn, uint32_t length) {
  std::vector<uint8_t> buffer(kDataAt + length, 0);
  auto* h = reinterpret_cast<SCSI_PASS_THROUGH*>(buffer.data());
  h->Length = sizeof(SCSI_PASS_THROUGH);
  h->CdbLength = 6;
  h->SenseInfoLength = 18;
  h->DataIn = dataIn;
  h->DataTransferLength = length;
  h->TimeOutValue = 300;
  h->DataBufferOffset = kDataAt;
  h->SenseInfoOffset = kSenseAt;
  h->Cdb[0] = 0x12;
  // The allocation length here is a single byte, so the CDB agrees with the header only for
  // lengths up to 255; the tests use 36.
  h->Cdb[4] = static_cast<UCHAR>(length);
  // A rising pattern makes the data area recognisable when it arrives as data out: 36 bytes run
  // from 0x80 to 0xA3.
  for (uint32_t i = 0; i < length; ++i) buffer[kDataAt + i] = static_cast<uint8_t>(0x80 + i);
  return buffer;
}

// The pointer looks into the vector's own storage, so it holds only until the vector is resized or
// destroyed.
SCSI_PASS_THROUGH* HeaderOf(std::vector<uint8_t>& buffer) {
  return reinterpret_cast<SCSI_PASS_THROUGH*>(buffer.data());
}

class PassThroughDriver : public ::testing::Test {
 protected:
  PassThroughDriver() : scope_(machine) {
    target = std::make_shared<tk930s_test::ScsiTestTarget>();
    machine.AddDrive('E', DRIVE_CDROM, target);
  }
  void SetUp() override {
    // Both access rights are needed: a handle opened for reading alone is refused pass-through
    // with ERROR_ACCESS_DENIED.
    device = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(device);
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  // One buffer serves as input and output, so a successful call overwrites the request with the
  // reply. A request meant to be sent again unchanged has to be rebuilt or copied first.
  BOOL Send(std::vector<uint8_t>& buffer, DWORD code = IOCTL_SCSI_PASS_THROUGH) {
    DWORD returned = 0;
    const DWORD size = static_cast<DWORD>(buffer.size());
    return DeviceIoControl(device, code, buffer.data(), size, buffer.data(), size, &returned,
                           nullptr);
  }

  emu::Machine machine;
  emu::MachineScope scope_;
  std::shared_ptr<tk930s_test::ScsiTestTarget> target;
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(PassThroughDriver, MalformedBufferedRequestsAreRefused) {
  struct Case {
    const char* name;
    UCHAR dataIn;
    // An empty function marks a sound request. Those rows show that the unspoiled buffer is
    // accepted, so a refusal in another row comes from its one change.
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // The limits are missed by the least amount: 30 hours is 108000 seconds and the row asks for
  // 108001, sense at size - 17 leaves 17 bytes for 18, and a data length of 37 runs one byte past
  // the 36 available.
  const Case cases[] = {
      {"sound request", SCSI_IOCTL_DATA_IN, nullptr},
      {"sound data out", SCSI_IOCTL_DATA_OUT, nullptr},
      {"wrong Length", SCSI_IOCTL_DATA_IN, [](auto& b) { HeaderOf(b)->Length -= 4; }},
      {"no CDB", SCSI_IOCTL_DATA_IN, [](auto& b) { HeaderOf(b)->CdbLength = 0; }},
      {"CDB over 16", SCSI_IOCTL_DATA_IN, [](auto& b) { HeaderOf(b)->CdbLength = 17; }},
      {"DataIn 3", SCSI_IOCTL_DATA_IN, [](auto& b) { HeaderOf(b)->DataIn = 3; }},
      {"no timeout", SCSI_IOCTL_DATA_IN, [](auto& b) { HeaderOf(b)->TimeOutValue = 0; }},
      {"timeout over 30 h", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->TimeOutValue = 30 * 60 * 60 + 1; }},
      {"sense inside header", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->SenseInfoOffset = 8; }},
      {"sense past buffer", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->SenseInfoOffset = static_cast<ULONG>(b.size() - 17); }},
      {"data inside header", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->DataBufferOffset = 8; }},
      {"data past buffer", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->DataTransferLength += 1; }},
      {"data out past buffer", SCSI_IOCTL_DATA_OUT,
       [](auto& b) { HeaderOf(b)->DataTransferLength += 1; }},
      {"data area misaligned", SCSI_IOCTL_DATA_IN,
       [](auto& b) {
         // Moving the start by 2 and shortening the length by 2 keeps the end of the data at the
         // end of the buffer, so alignment is the only rule broken.
         HeaderOf(b)->DataBufferOffset += 2;
         HeaderOf(b)->DataTransferLength -= 2;
       }},
      {"data over sense", SCSI_IOCTL_DATA_IN,
       [](auto& b) { HeaderOf(b)->DataBufferOffset = kSenseAt + 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer = BufferedRequest(c.dataIn, 36);
    if (c.spoil) c.spoil(buffer);
    // Taken anew for each case, since the sound requests add to the same log.
    const size_t logged = machine.log.commands.size();
    const BOOL ok = Send(buffer);
    if (!c.spoil) {
      EXPECT_EQ(ok, TRUE);
      EXPECT_EQ(machine.log.commands.size(), logged + 1);
    } else {
      EXPECT_EQ(ok, FALSE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(machine.log.commands.size(), logged) << "a refused request reaches no device";
    }
  }
}

TEST_F(PassThroughDriver, MalformedDirectRequestsAreRefused) {
  // The alignment is fixed so that data + 1 is certain to be misaligned. That case asks for 32
  // bytes, which still fit in the 64, leaving the address as the only fault.
  alignas(16) uint8_t data[64] = {};
  struct Case {
    const char* name;
    void* dataBuffer;
    ULONG length;
    USHORT lengthField;
    bool sound;
  };
  const Case cases[] = {
      {"sound request", data, 64, sizeof(SCSI_PASS_THROUGH_DIRECT), true},
      {"no data, no buffer", nullptr, 0, sizeof(SCSI_PASS_THROUGH_DIRECT), true},
      {"data without buffer", nullptr, 64, sizeof(SCSI_PASS_THROUGH_DIRECT), false},
      {"misaligned buffer", data + 1, 32, sizeof(SCSI_PASS_THROUGH_DIRECT), false},
      {"wrong Length", data, 64, sizeof(SCSI_PASS_THROUGH_DIRECT) + 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A direct request carries only the header and sense bytes here; the data stays in the
    // caller's memory, reached through DataBuffer.
    std::vector<uint8_t> buffer(sizeof(SCSI_PASS_THROUGH_DIRECT) + 18, 0);
    auto* h = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer.data());
    h->Length = c.lengthField;
    h->CdbLength = 6;
    h->SenseInfoLength = 18;
    h->DataIn = SCSI_IOCTL_DATA_IN;
    h->DataTransferLength = c.length;
    h->TimeOutValue = 300;
    h->DataBuffer = c.dataBuffer;
    h->SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
    h->Cdb[0] = 0x12;
    const size_t logged = machine.log.commands.size();
    EXPECT_EQ(Send(buffer, IOCTL_SCSI_PASS_THROUGH_DIRECT), c.sound ? TRUE : FALSE);
    EXPECT_EQ(machine.log.commands.size(), logged + (c.sound ? 1 : 0));
    if (!c.sound) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
}

TEST_F(PassThroughDriver, CallsThatBreakTheContractFail) {
  std::vector<uint8_t> buffer = BufferedRequest(SCSI_IOCTL_DATA_IN, 36);
  const DWORD size = static_cast<DWORD>(buffer.size());
  DWORD returned = 0;
  OVERLAPPED overlapped{};
  // Without an OVERLAPPED the call needs somewhere to put the returned byte count, so a null
  // pointer for it is refused.
  EXPECT_EQ(DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(),
                            size, nullptr, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The same request with an OVERLAPPED fails too; only the return value is checked, not the last
  // error.
  EXPECT_EQ(DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(),
                            size, &returned, &overlapped),
            FALSE);
  EXPECT_EQ(DeviceIoControl(reinterpret_cast<HANDLE>(0x4321), IOCTL_SCSI_PASS_THROUGH,
                            buffer.data(), size, buffer.data(), size, &returned, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Eight bytes cannot hold the header, so the size is refused although the buffer behind it is
  // sound.
  EXPECT_EQ(DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, buffer.data(), 8, buffer.data(), 8,
                            &returned, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DeviceIoControl(device, 0x00070000 /* a disk control code */, buffer.data(), size,
                            buffer.data(), size, &returned, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

  // Pass-through needs a handle opened for reading and writing.
  HANDLE readOnly = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  // Opening for reading alone succeeds; the access rights are tested when the control code is
  // sent.
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  EXPECT_EQ(DeviceIoControl(readOnly, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(),
                            size, &returned, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // TearDown closes only the fixture's handle, so this one would be reported as left over.
  CloseHandle(readOnly);

  // A device that goes away while open fails every later command.
  target->faults.absent = true;
  EXPECT_EQ(Send(buffer), FALSE);
  // The log is empty for the whole test, so none of the calls above reached the target either.
  EXPECT_TRUE(machine.log.commands.empty());
}

TEST_F(PassThroughDriver, BufferedOutputGetsWhatTheDriverReports) {
  struct Case {
    UCHAR dataIn;
    uint8_t status;
    bool senseBack;
    DWORD returned;
  };
  // Data in reports everything up to the end of the data area, while data out stops after the
  // sense bytes, before the padding. With a 44-byte header that is 64 + 36 = 100 against 44 + 18 =
  // 62. Sense comes back only with CHECK CONDITION.
  const Case cases[] = {
      {SCSI_IOCTL_DATA_IN, emu::kStatusGood, false, kDataAt + 36},
      {SCSI_IOCTL_DATA_OUT, emu::kStatusGood, false, kSenseAt + 18},
      {SCSI_IOCTL_DATA_IN, emu::kStatusCheckCondition, true, kDataAt + 36},
      {SCSI_IOCTL_DATA_IN, emu::kStatusBusy, false, kDataAt + 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DataIn " << static_cast<int>(c.dataIn) << " status "
                                    << static_cast<int>(c.status));
    target->status = c.status;
    target->sense = emu::MakeSense(0x05, 0x24, 0x00);
    target->dataIn = std::vector<uint8_t>(36, 0x5C);
    const std::vector<uint8_t> in = BufferedRequest(c.dataIn, 36);
    std::vector<uint8_t> input = in;
    std::vector<uint8_t> output(in.size() + 16, 0xEE);  // a separate, larger output
    DWORD returned = 0;
    // The call returns TRUE for BUSY and CHECK CONDITION as well: it tells that the request was
    // carried out, and the target's own result is in ScsiStatus.
    ASSERT_EQ(DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, input.data(),
                              static_cast<DWORD>(input.size()), output.data(),
                              static_cast<DWORD>(output.size()), &returned, nullptr),
              TRUE);
    EXPECT_EQ(input, in) << "the input buffer is only read";
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(reinterpret_cast<SCSI_PASS_THROUGH*>(output.data())->ScsiStatus, c.status);
    const std::vector<uint8_t> sense(output.begin() + kSenseAt, output.begin() + kSenseAt + 18);
    // The output began as 0xEE, so zeros without sense data mean the area was still copied back,
    // holding the request's zero bytes.
    EXPECT_EQ(sense, c.senseBack ? target->sense : std::vector<uint8_t>(18, 0));
    const std::vector<uint8_t> data(output.begin() + kDataAt, output.begin() + kDataAt + 36);
    if (c.dataIn == SCSI_IOCTL_DATA_IN) {
      EXPECT_EQ(data, target->dataIn);
    } else {
      EXPECT_EQ(data, std::vector<uint8_t>(36, 0xEE)) << "data out is not copied back";
      // The target must receive the request's pattern from 0x80 upwards, which shows that the data
      // was taken from DataBufferOffset.
      EXPECT_EQ(machine.log.commands.back().dataOut,
                std::vector<uint8_t>(in.begin() + kDataAt, in.end()));
    }
    EXPECT_EQ(output.back(), 0xEE) << "nothing past what the driver reports";
  }
}

}  // namespace
