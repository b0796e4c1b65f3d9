// SgIoScsiTransport: what a product command becomes at the sg driver (the
// CDB, direction, data and timeout the driver is handed), and the result
// the procedure sees for each way the driver answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "scsi/linux/sg_io_scsi_transport.h"
#include "tests/support/scsi_status_table.h"
#include "tests/support/temp_dir.h"

namespace {

// Values for the header's host_status, driver_status and masked_status. A masked status is the
// SCSI status byte shifted right by one: CHECK CONDITION 0x02 becomes 0x01 and BUSY 0x08 becomes
// 0x04. kDriverSense only announces sense data and is not a failure in itself.
constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned char kMaskedCheckCondition = 0x01;
constexpr unsigned char kMaskedBusy = 0x04;

// Fixed-format sense: ILLEGAL REQUEST, INVALID FIELD IN CDB.
const std::vector<uint8_t> kSense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                     0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the scripted driver answers.
struct DriverAnswer {
  // A negative value makes the scripted ioctl fail with error as errno, and the fields after error
  // are then not used. The table below fills this struct by position, so the order of the fields
  // matters.
  int returned;
  int error;
  unsigned short host;
  unsigned short driver;
  unsigned char masked;
  // Both the number of bytes copied from kSense and the count reported in sb_len_wr. It must not
  // exceed the 18 bytes that kSense holds.
  unsigned char senseWritten;
  // Bytes of the transfer that did not take place: 100 on the 4096-byte read below means that 3996
  // arrived.
  int resid;
};

struct MappingCase {
  const char* name;
  DriverAnswer answer;
  ScsiCategory category;
  // The full SCSI status byte, not the masked one; 0 when the command was not delivered.
  uint8_t status;
  uint8_t senseKey;  // of the result's sense (0 when none)
};

// Three layers can fail: the ioctl itself, the host adapter and the driver; each of these gives
// NotDelivered. A command that got through with a status other than GOOD gives Status. In the
// first CHECK CONDITION row, masked 0x01 becomes status 0x02, and the sense key 0x05 is the low
// half of byte 2 of kSense. A short transfer alone stays Good.
const MappingCase kMappingCases[] = {
    {"Good", {0, 0, 0, 0, 0, 0, 0}, ScsiCategory::Good, 0x00, 0},
    {"GoodWithShortTransfer", {0, 0, 0, 0, 0, 0, 100}, ScsiCategory::Good, 0x00, 0},
    {"CheckConditionWithSense",
     {0, 0, 0, kDriverSense, kMaskedCheckCondition, 18, 0},
     ScsiCategory::Status, 0x02, 0x05},
    {"CheckConditionWithoutSense",
     {0, 0, 0, 0, kMaskedCheckCondition, 0, 0},
     ScsiCategory::Status, 0x02, 0},
    {"Busy", {0, 0, 0, 0, kMaskedBusy, 0, 0}, ScsiCategory::Status, 0x08, 0},
    {"DeviceRemovedNoConnect", {0, 0, kDidNoConnect, 0, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
    {"HostTimedOut", {0, 0, kDidTimeOut, 0, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
    {"DriverTimedOut", {0, 0, 0, kDriverTimeout, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
    {"NodeGoneEnodev", {-1, ENODEV, 0, 0, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
    {"NodeGoneEnxio", {-1, ENXIO, 0, 0, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
    {"NoMemory", {-1, ENOMEM, 0, 0, 0, 0, 0}, ScsiCategory::NotDelivered, 0, 0},
};

class SgIoScsiMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(SgIoScsiMapping, GivesTheProcedureTheCommandsOwnResult) {
  const MappingCase& c = GetParam();
  int calls = 0;
  // The default-constructed node opens no device; the callback takes the place of the ioctl and
  // sees the header the transport built. It captures by reference, so calls and c must outlive the
  // transport.
  SgIoScsiTransport transport(SgNode(), [&](int, sg_io_hdr_t* header) {
    ++calls;
    // One EINTR first: the command is sent again and ends as answered.
    if (calls == 1) {
      errno = EINTR;
      return -1;
    }
    if (c.answer.returned < 0) {
      errno = c.answer.error;
      return -1;
    }
    header->host_status = c.answer.host;
    header->driver_status = c.answer.driver;
    header->masked_status = c.answer.masked;
    // Keeps both status fields consistent, as a real driver would: masked 0x04 gives status 0x08.
    header->status = static_cast<unsigned char>(c.answer.masked << 1);
    std::memcpy(header->sbp, kSense.data(), c.answer.senseWritten);
    header->sb_len_wr = c.answer.senseWritten;
    header->resid = c.answer.resid;
    return 0;
  });
  const uint8_t cdb[12] = {0xE0, 0x01};
  uint8_t data[4096] = {};
  const ScsiResult result = transport.Execute(DataInCommand(cdb, 12, data, sizeof data));
  // One interrupted call and one answered call. This also shows that no other failure is retried:
  // a third call after BUSY, ENOMEM or a timeout would make the count 3.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(result.category, c.category);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.SenseKey(), c.senseKey);
  // A refused ioctl's errno reaches the procedure; nothing else has one.
  EXPECT_EQ(result.osError, static_cast<uint32_t>(c.answer.returned < 0 ? c.answer.error : 0));
  if (c.category == ScsiCategory::Status) {
    // The length is the one the command asked for, not the one the driver wrote, so it is the same
    // in the rows with 0 sense bytes. There SenseKey() has to read as 0.
    EXPECT_EQ(result.senseLength, kScsiSenseMax) << "the sense bytes the command asked for";
  } else {
    EXPECT_EQ(result.senseLength, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, SgIoScsiMapping, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every status byte reaches the result whole, as the sg driver gives it in
// the header's status field, and only GOOD succeeds: its masked_status,
// which drops bit 0, does not decide.
class SgIoScsiStatus : public ::testing::TestWithParam<tk930s_test::StatusCase> {};

TEST_P(SgIoScsiStatus, OnlyGoodSucceedsAndTheStatusIsKept) {
  const tk930s_test::StatusCase& c = GetParam();
  SgIoScsiTransport transport(SgNode(), [&](int, sg_io_hdr_t* header) {
    header->host_status = 0;
    // Set for GOOD as well, so the cases also show that announced sense data does not turn a GOOD
    // status into a failure.
    header->driver_status = kDriverSense;
    header->status = c.status;
    // Status 0x01 would become 0x00 here and look like GOOD, and 0x03 would become 0x01 and look
    // like CHECK CONDITION. A transport that went by this field would fail such a case.
    header->masked_status = static_cast<unsigned char>((c.status >> 1) & 0x7F);
    std::memcpy(header->sbp, kSense.data(), kSense.size());
    header->sb_len_wr = static_cast<unsigned char>(kSense.size());
    // Marks the caller's buffer whatever the status is, for the check at the end that a failing
    // status does not discard or clear data already transferred.
    static_cast<uint8_t*>(header->dxferp)[0] = 0xA5;
    return 0;
  });
  const uint8_t cdb[16] = {0xEE, 0x80};
  uint8_t data[4096] = {};
  const ScsiResult result = transport.Execute(DataInCommand(cdb, 16, data, sizeof data));
  EXPECT_EQ(result.category, c.category);
  EXPECT_EQ(result.Good(), c.status == 0x00);
  EXPECT_EQ(result.status, c.status);
  if (c.category != ScsiCategory::Good) {
    EXPECT_EQ(result.senseLength, kScsiSenseMax);
    // Comparing vectors compares their lengths too, so this holds only while kScsiSenseMax equals
    // the 18 bytes of kSense.
    EXPECT_EQ(std::vector<uint8_t>(result.sense, result.sense + kScsiSenseMax), kSense);
  }
  EXPECT_EQ(data[0], 0xA5) << "the data phase as the driver ended it";
}

INSTANTIATE_TEST_SUITE_P(Statuses, SgIoScsiStatus, ::testing::ValuesIn(tk930s_test::kStatusCases),
                         [](const auto& info) { return tk930s_test::StatusCaseName(info.param); });

// What the driver was handed for one command.
struct Handed {
  // Copies of the bytes, taken during the call, so that the checks do not depend on the header or
  // its pointers afterwards.
  std::vector<uint8_t> cdb;
  int direction = 0;
  std::vector<uint8_t> data;
  unsigned int timeoutMs = 0;
  int fd = -1;
};

struct DirectionCase {
  const char* name;
  DataDirection direction;
  int expectedDirection;
  uint32_t length;
};

// The sg constants are named from the device's side: data in for the caller is SG_DXFER_FROM_DEV.
// The length sizes the buffer and is also the length given to the command.
const DirectionCase kDirectionCases[] = {
    {"VendorRead4KiB", DataDirection::In, SG_DXFER_FROM_DEV, 4096},
    {"ChunkWrite", DataDirection::Out, SG_DXFER_TO_DEV, 1024},
    {"NoData", DataDirection::None, SG_DXFER_NONE, 0},
};

class SgIoScsiCommand : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(SgIoScsiCommand, ReachesTheDriverAsTheProcedureBuiltIt) {
  const DirectionCase& c = GetParam();
  Handed handed;
  SgIoScsiTransport transport(SgNode(), [&](int fd, sg_io_hdr_t* header) {
    handed.fd = fd;
    handed.cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
    handed.direction = header->dxfer_direction;
    handed.timeoutMs = header->timeout;
    const auto* bytes = static_cast<const uint8_t*>(header->dxferp);
    // The command without data may carry a null pointer, which must not be read; handed.data then
    // stays empty, as expected below.
    if (bytes != nullptr) handed.data.assign(bytes, bytes + header->dxfer_len);
    // Only a read is answered with data. Writing into the buffer of a data-out command would break
    // the check that it is left unchanged.
    if (header->dxfer_direction == SG_DXFER_FROM_DEV) {
      std::memset(header->dxferp, 0xA5, header->dxfer_len);
    }
    // The status fields are not touched, so the result is Good only because the transport hands
    // over a header in which they are already zero.
    return 0;
  });
  const uint8_t cdb[10] = {0xE1, 0x02, 0x00, 0x40, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  std::vector<uint8_t> buffer(c.length);
  // The values wrap at 256, so byte 37 is 259 - 256 = 3. Since 7 is odd, 256 bytes pass before the
  // pattern repeats, and a shifted or cut transfer shows up in the comparison.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> sent = buffer;
  ScsiCommand command = c.direction == DataDirection::Out
                            ? DataOutCommand(cdb, 10, buffer.data(), c.length)
                        : c.direction == DataDirection::In
                            ? DataInCommand(cdb, 10, buffer.data(), c.length)
                            : NoDataCommand(cdb, 10);
  // The callback runs inside this Execute, so handed is filled only from here on. The assertion is
  // fatal because the checks below need a completed command.
  ASSERT_TRUE(transport.Execute(command).Good());

  EXPECT_EQ(handed.cdb, std::vector<uint8_t>(cdb, cdb + 10));
  EXPECT_EQ(handed.direction, c.expectedDirection);
  // The sg header counts in milliseconds, the constant in seconds: 300 seconds must arrive as
  // 300000.
  EXPECT_EQ(handed.timeoutMs, kScsiTimeoutSeconds * 1000);
  EXPECT_EQ(handed.fd, -1) << "the transport's own node";
  if (c.direction == DataDirection::Out) {
    EXPECT_EQ(handed.data, sent);
    EXPECT_EQ(buffer, sent) << "data out is only read";
  } else if (c.direction == DataDirection::In) {
    EXPECT_EQ(buffer, std::vector<uint8_t>(c.length, 0xA5)) << "the device's data reached the caller";
  } else {
    EXPECT_TRUE(handed.data.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, SgIoScsiCommand, ::testing::ValuesIn(kDirectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SgIoScsiRefusal, OversizedCdbOrSenseNeverReachesTheDriver) {
  int calls = 0;
  // Would report success if it were reached, so a command that slipped through would fail both the
  // category check and the count.
  SgIoScsiTransport transport(SgNode(), [&](int, sg_io_hdr_t*) {
    ++calls;
    return 0;
  });
  const uint8_t cdb[kScsiCdbMax] = {0x12};
  // Each command starts out valid and has a single length changed, so the refusal can have no
  // other cause.
  ScsiCommand longCdb = NoDataCommand(cdb, 6);
  // One more than the array above holds: a transport that trusted this length would read past its
  // end.
  longCdb.cdbLength = kScsiCdbMax + 1;
  ScsiCommand longSense = NoDataCommand(cdb, 6);
  // One more than a result can hold, so accepting it would let sense data run past the end of
  // ScsiResult's buffer.
  longSense.senseLength = kScsiSenseMax + 1;
  EXPECT_EQ(transport.Execute(longCdb).category, ScsiCategory::NotDelivered);
  EXPECT_EQ(transport.Execute(longSense).category, ScsiCategory::NotDelivered);
  EXPECT_EQ(calls, 0);
}

TEST(SgIoScsiNode, TheLockIsHeldForTheTransportsLifeAndGivenBack) {
  tk930s_test::TempDir dir;
  const std::string path = dir.Path() + "/sg0";
  // An empty ordinary file is enough here, because opening and locking do not depend on a real sg
  // device.
  dir.Write("sg0", "");
  {
    SgNodeOpening opening = OpenSgNode(path);
    ASSERT_EQ(opening.status, SgNodeStatus::kOpened);
    // The node is moved, and the lock goes with it: from here on the transport's lifetime decides
    // how long the path stays in use. With no callback given, commands go to the real ioctl.
    SgIoScsiTransport transport(std::move(opening.node));
    // The second opening comes from the same process and is still refused, so the lock also keeps
    // two transports within one program apart.
    EXPECT_EQ(OpenSgNode(path).status, SgNodeStatus::kInUse);
    // A file that is no sg node refuses SG_IO: not delivered.
    const uint8_t cdb[6] = {0x00};
    EXPECT_EQ(transport.Execute(NoDataCommand(cdb, 6)).category, ScsiCategory::NotDelivered);
  }
  // Must stay outside the block above: the lock is given back when the transport is destroyed at
  // the closing brace, and the same path can then be opened again.
  EXPECT_EQ(OpenSgNode(path).status, SgNodeStatus::kOpened);
}

}  // namespace
