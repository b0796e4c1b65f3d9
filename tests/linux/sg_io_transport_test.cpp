// ExecuteSgIo against a scripted SG_IO: the header the driver is given for
// each direction, and the outcome read from every combination of the
// ioctl's return and errno, host, driver and SCSI status, sense and residual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scsi/scsi_command.h"
#include "scsi/linux/sg_io.h"

namespace {

static_assert(kSgIoTimeoutMs == kScsiTimeoutSeconds * 1000,
              "a command gets the same time as through the Windows transports");

// Values of the sg header's host and driver status and masked SCSI status.
constexpr unsigned short kDidOk = 0x00;
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidBusBusy = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidError = 0x07;
constexpr unsigned short kDidReset = 0x08;
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverError = 0x04;
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned short kSuggestRetry = 0x10;
constexpr unsigned char kMaskedCheckCondition = 0x01;
constexpr unsigned char kMaskedBusy = 0x04;
constexpr unsigned char kMaskedReservationConflict = 0x0C;

constexpr uint8_t kFdUsed = 7;

// Fixed-format sense: ILLEGAL REQUEST, INVALID FIELD IN CDB; 18 bytes.
const std::vector<uint8_t> kIllegalRequestSense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00,
                                                   0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                                   0x24, 0x00, 0x00, 0x00, 0x00, 0x00};

// One answer of the scripted ioctl, built by naming what differs from a
// clean GOOD completion.
struct Answer {
  int returned = 0;
  int error = 0;
  unsigned short host = kDidOk;
  unsigned short driver = 0;
  unsigned char masked = 0;
  size_t senseWritten = 0;  // bytes of kIllegalRequestSense written to the sense buffer
  int senseReported = -1;   // sb_len_wr; -1: the bytes written
  int resid = 0;

  Answer& Fails(int e) {
    returned = -1;
    error = e;
    return *this;
  }
  Answer& Host(unsigned short h) {
    host = h;
    return *this;
  }
  Answer& Driver(unsigned short d) {
    driver = d;
    return *this;
  }
  Answer& Masked(unsigned char m) {
    masked = m;
    return *this;
  }
  Answer& Sense(size_t written) {
    senseWritten = written;
    return *this;
  }
  Answer& SenseReported(int reported) {
    senseReported = reported;
    return *this;
  }
  Answer& Resid(int r) {
    resid = r;
    return *this;
  }
};

Answer Completes() { return Answer(); }
Answer Fails(int error) { return Answer().Fails(error); }
Answer CheckCondition() {
  return Answer().Masked(kMaskedCheckCondition).Driver(kDriverSense).Sense(18);
}

// What the driver was handed, copied when the ioctl is called.
struct Seen {
  int fd = -1;
  sg_io_hdr_t header = {};
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> dataOut;
};

// Answers the calls in turn; a call past the script is a test failure.
class ScriptedSgIo {
 public:
  explicit ScriptedSgIo(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  SgIoIoctl Ioctl() {
    return [this](int fd, sg_io_hdr_t* header) { return Respond(fd, header); };
  }
  const std::vector<Seen>& Calls() const { return seen_; }
  // Data that a read from the device delivers.
  std::vector<uint8_t> dataIn;

 private:
  int Respond(int fd, sg_io_hdr_t* header) {
    Seen seen;
    seen.fd = fd;
    seen.header = *header;
    if (header->cmdp != nullptr) seen.cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
    const auto* data = static_cast<const uint8_t*>(header->dxferp);
    if (header->dxfer_direction == SG_DXFER_TO_DEV && data != nullptr) {
      seen.dataOut.assign(data, data + header->dxfer_len);
    }
    seen_.push_back(seen);
    if (seen_.size() > answers_.size()) {
      ADD_FAILURE() << "ioctl called " << seen_.size() << " times";
      errno = EIO;
      return -1;
    }
    const Answer& a = answers_[seen_.size() - 1];
    if (a.returned < 0) {
      errno = a.error;
      return a.returned;
    }
    std::memset(header->sbp, 0, header->mx_sb_len);
    std::memcpy(header->sbp, kIllegalRequestSense.data(),
                std::min<size_t>(a.senseWritten, header->mx_sb_len));
    if (header->dxfer_direction == SG_DXFER_FROM_DEV && header->dxferp != nullptr) {
      std::memcpy(header->dxferp, dataIn.data(),
                  std::min<size_t>(dataIn.size(), header->dxfer_len));
    }
    header->host_status = a.host;
    header->driver_status = a.driver;
    header->masked_status = a.masked;
    header->status = static_cast<unsigned char>(a.masked << 1);
    header->sb_len_wr =
        static_cast<unsigned char>(a.senseReported < 0 ? a.senseWritten : a.senseReported);
    header->resid = a.resid;
    return a.returned;
  }

  std::vector<Answer> answers_;
  std::vector<Seen> seen_;
};

const uint8_t kVendorRead[16] = {0xEE, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x10,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The result expected: category and status, the bytes of
// kIllegalRequestSense that reach it, the residual and the system's error.
struct Outcome {
  ScsiCategory category = ScsiCategory::Good;
  uint8_t status = 0;
  size_t senseBytes = 0;
  uint32_t residual = 0;
  uint32_t osError = 0;

  Outcome& Category(ScsiCategory c) {
    category = c;
    return *this;
  }
  Outcome& Status(uint8_t s) {
    status = s;
    return *this;
  }
  Outcome& Sense(size_t n) {
    senseBytes = n;
    return *this;
  }
  Outcome& Residual(uint32_t r) {
    residual = r;
    return *this;
  }
  Outcome& Error(uint32_t e) {
    osError = e;
    return *this;
  }
};

Outcome Good() { return Outcome(); }
Outcome Checked() { return Outcome().Category(ScsiCategory::Status).Status(0x02).Sense(18); }
Outcome OtherStatus(uint8_t status) { return Outcome().Category(ScsiCategory::Status).Status(status); }
Outcome NotDelivered() { return Outcome().Category(ScsiCategory::NotDelivered); }

struct OutcomeCase {
  const char* name;
  std::vector<Answer> answers;  // one per ioctl call, in order
  Outcome expected;
};

const OutcomeCase kOutcomeCases[] = {
    {"Good", {Completes()}, Good()},
    {"GoodWithShortTransfer", {Completes().Resid(0x0C00)}, Good().Residual(0x0C00)},
    // Sense that the driver passes on with GOOD (a recovered error) stays
    // good, and the result carries no sense.
    {"GoodWithSense", {Completes().Driver(kDriverSense).Sense(18)}, Good()},
    {"RetrySuggestionIsNoError", {Completes().Driver(kSuggestRetry)}, Good()},
    {"CheckCondition", {CheckCondition()}, Checked()},
    {"CheckConditionShortSense", {CheckCondition().Sense(8)}, Checked().Sense(8)},
    {"CheckConditionWithoutDriverSenseBit", {CheckCondition().Driver(0)}, Checked()},
    {"CheckConditionWithResidual", {CheckCondition().Resid(4096)}, Checked().Residual(4096)},
    {"CheckConditionWithoutSense",
     {CheckCondition().Sense(0).Driver(0)},
     OtherStatus(0x02)},
    // The driver never writes more than it was given room for; a larger count
    // is not believed past the buffer.
    {"SenseCountPastTheBuffer", {CheckCondition().SenseReported(200)}, Checked()},
    {"Busy",
     {Completes().Masked(kMaskedBusy)},
     OtherStatus(0x08)},
    {"ReservationConflict",
     {Completes().Masked(kMaskedReservationConflict)},
     OtherStatus(0x18)},
    {"ResidualBeyondLength", {Completes().Resid(70000)}, Good().Residual(4096)},
    {"NegativeResidual", {Completes().Resid(-5)}, Good()},
    // The device went away: the driver refuses the ioctl, or the adapter
    // could not reach it.
    {"DeviceDetached", {Fails(ENODEV)}, NotDelivered().Error(ENODEV)},
    {"DeviceInRecovery", {Fails(ENXIO)}, NotDelivered().Error(ENXIO)},
    {"NoConnect", {Completes().Host(kDidNoConnect)}, NotDelivered()},
    {"NoConnectDespiteCheckCondition", {CheckCondition().Host(kDidNoConnect)}, NotDelivered()},
    {"HostTimeout", {Completes().Host(kDidTimeOut)}, NotDelivered()},
    {"BusBusy", {Completes().Host(kDidBusBusy)}, NotDelivered()},
    {"HostError", {Completes().Host(kDidError).Resid(4096)}, NotDelivered()},
    {"Reset", {Completes().Host(kDidReset)}, NotDelivered()},
    {"DriverTimeout", {Completes().Driver(kDriverTimeout)}, NotDelivered()},
    {"DriverErrorWithSense",
     {CheckCondition().Driver(kDriverError | kDriverSense)},
     NotDelivered()},
    {"NotPermitted", {Fails(EPERM)}, NotDelivered().Error(EPERM)},
    {"OutOfMemory", {Fails(ENOMEM)}, NotDelivered().Error(ENOMEM)},
    {"FailureWithoutErrno", {Fails(0)}, NotDelivered().Error(EIO)},
    // An interrupted call is made again with the same header (every call's
    // header is checked below).
    {"InterruptedThenGood", {Fails(EINTR), Fails(EINTR), Completes()}, Good()},
    {"InterruptedThenCheckCondition",
     {Fails(EINTR), CheckCondition().Sense(14)},
     Checked().Sense(14)},
    {"InterruptedThenDetached", {Fails(EINTR), Fails(ENODEV)}, NotDelivered().Error(ENODEV)},
};

class SgIoOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SgIoOutcome, MapsTheDriversAnswer) {
  const OutcomeCase& c = GetParam();
  ScriptedSgIo sgio(c.answers);
  std::vector<uint8_t> data(4096, 0x00);
  sgio.dataIn.assign(4096, 0x5A);
  const ScsiCommand command = DataInCommand(kVendorRead, 16, data.data(), 4096);

  const ScsiResult result = ExecuteSgIo(kFdUsed, command, sgio.Ioctl());

  EXPECT_EQ(sgio.Calls().size(), c.answers.size());
  for (const Seen& seen : sgio.Calls()) {
    EXPECT_EQ(seen.cdb, std::vector<uint8_t>(kVendorRead, kVendorRead + 16));
    EXPECT_EQ(seen.header.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(seen.header.dxfer_len, 4096u);
    EXPECT_EQ(seen.header.dxferp, data.data());
    EXPECT_EQ(seen.header.mx_sb_len, kScsiSenseMax);
    EXPECT_EQ(seen.header.timeout, kSgIoTimeoutMs);
  }
  const bool status = c.expected.category == ScsiCategory::Status;
  EXPECT_EQ(result.category, c.expected.category);
  EXPECT_EQ(result.Delivered(), c.expected.category != ScsiCategory::NotDelivered);
  EXPECT_EQ(result.status, c.expected.status);
  EXPECT_EQ(result.IsCheckCondition(), status && c.expected.status == 0x02);
  EXPECT_EQ(result.IsBusy(), status && c.expected.status == 0x08);
  EXPECT_EQ(result.residual, c.expected.residual);
  EXPECT_EQ(result.osError, c.expected.osError);
  // A status other than GOOD carries the sense bytes the command asked for;
  // those the driver did not write are 0.
  ASSERT_EQ(result.senseLength, status ? kScsiSenseMax : 0);
  std::vector<uint8_t> expectedSense(kIllegalRequestSense.begin(),
                                     kIllegalRequestSense.begin() + c.expected.senseBytes);
  expectedSense.resize(kScsiSenseMax, 0x00);
  EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + kScsiSenseMax), expectedSense);
}

INSTANTIATE_TEST_SUITE_P(Answers, SgIoOutcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                           return std::string(info.param.name);
                         });

struct HeaderCase {
  const char* name;
  DataDirection direction;
  uint32_t dataLength;
  int expectedDirection;
  unsigned int expectedLength;
};

const HeaderCase kHeaderCases[] = {
    {"NoData", DataDirection::None, 0, SG_DXFER_NONE, 0},
    // A length given with no direction is not a transfer.
    {"LengthWithoutDirection", DataDirection::None, 64, SG_DXFER_NONE, 0},
    {"FromDevice", DataDirection::In, 56, SG_DXFER_FROM_DEV, 56},
    {"ToDevice", DataDirection::Out, 4096, SG_DXFER_TO_DEV, 4096},
};

class SgIoHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SgIoHeader, CarriesTheCommandAsGiven) {
  const HeaderCase& c = GetParam();
  ScriptedSgIo sgio({Completes()});
  std::vector<uint8_t> data(c.dataLength);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> written = data;
  sgio.dataIn.assign(c.dataLength, 0xA5);
  // Ten bytes of a longer array: only the ten are the command.
  const uint8_t cdb[16] = {0x28, 0, 0,    0,    0x10, 0,    0,    0,
                           0x08, 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
  uint8_t* buffer = data.empty() ? nullptr : data.data();
  ScsiCommand command = NoDataCommand(cdb, 10);
  if (c.direction == DataDirection::In) command = DataInCommand(cdb, 10, buffer, c.dataLength);
  if (c.direction == DataDirection::Out) command = DataOutCommand(cdb, 10, buffer, c.dataLength);
  command.dataLength = c.dataLength;

  ASSERT_EQ(ExecuteSgIo(kFdUsed, command, sgio.Ioctl()).category, ScsiCategory::Good);

  ASSERT_EQ(sgio.Calls().size(), 1u);
  const Seen& seen = sgio.Calls()[0];
  EXPECT_EQ(seen.fd, kFdUsed);
  EXPECT_EQ(seen.header.interface_id, 'S');
  EXPECT_EQ(seen.cdb, std::vector<uint8_t>(cdb, cdb + 10));
  EXPECT_EQ(seen.header.dxfer_direction, c.expectedDirection);
  EXPECT_EQ(seen.header.dxfer_len, c.expectedLength);
  EXPECT_EQ(seen.header.dxferp != nullptr, c.expectedLength != 0);
  EXPECT_EQ(seen.header.iovec_count, 0);
  EXPECT_EQ(seen.header.mx_sb_len, kScsiSenseMax);
  EXPECT_NE(seen.header.sbp, nullptr);
  EXPECT_EQ(seen.header.timeout, 300000u);
  EXPECT_EQ(seen.header.flags, 0u);
  if (c.direction == DataDirection::Out) {
    EXPECT_EQ(seen.dataOut, written);
  }
  if (c.direction == DataDirection::In) {
    EXPECT_EQ(data, std::vector<uint8_t>(c.dataLength, 0xA5)) << "read data reaches the caller";
  } else {
    EXPECT_EQ(data, written) << "the caller's data is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, SgIoHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SgIoCommandCheck, MalformedCommandsNeverReachTheDriver) {
  ScsiCommand tooMuchSense = NoDataCommand(kVendorRead, 16);
  tooMuchSense.senseLength = kScsiSenseMax + 1;
  const struct {
    const char* name;
    ScsiCommand command;
  } cases[] = {
      {"empty command block", NoDataCommand(kVendorRead, 0)},
      {"17-byte command block", NoDataCommand(kVendorRead, 17)},
      {"read without a buffer", DataInCommand(kVendorRead, 16, nullptr, 8)},
      {"write without a buffer", DataOutCommand(kVendorRead, 16, nullptr, 8)},
      {"19 sense bytes asked for", tooMuchSense},
  };
  for (const auto& c : cases) {
    ScriptedSgIo sgio({});
    const ScsiResult result = ExecuteSgIo(kFdUsed, c.command, sgio.Ioctl());
    EXPECT_EQ(result.category, ScsiCategory::NotDelivered) << c.name;
    EXPECT_EQ(result.osError, static_cast<uint32_t>(EINVAL)) << c.name;
    EXPECT_TRUE(sgio.Calls().empty()) << c.name;
  }
}

TEST(SgIoSystemCall, AFileThatIsNoSgNodeRefusesTheCommand) {
  // The real ioctl on an ordinary file: the command is not delivered and the
  // kernel's errno is kept.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const ScsiResult result = ExecuteSgIo(fileno(file), NoDataCommand(kVendorRead, 6));
  std::fclose(file);
  EXPECT_EQ(result.category, ScsiCategory::NotDelivered);
  EXPECT_EQ(result.osError, static_cast<uint32_t>(ENOTTY));
}

}  // namespace
