// What CScsiSupport_IoControl::Execute hands to the driver, and what it gives
// back to the caller: the request buffer's layout, the buffered and direct
// paths, the direction rule, status, sense and the result record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "emulator/machine.h"
#include "platform/windows_api.h"
#include "scsi/ScsiSupport_IoControl.h"
#include "tests/support/scsi_test_target.h"

namespace {

// The host's header is a multiple of 4 bytes like the 32-bit one, so the
// padding after the sense area is the same on both.
static_assert(sizeof(SCSI_PASS_THROUGH) % 4 == 0, "header keeps the data area aligned");

constexpr uint8_t kCdb10[16] = {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00,
                                0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A request as the device channel fills it: cleared, then the command.
ScsiRequest MakeRequest(uint8_t flags, uint32_t length, uint8_t* data, uint8_t senseLength = 18) {
  ScsiRequest r;
  std::memset(&r, 0, sizeof(r));
  r.adapter = 1;
  r.target = 2;
  r.lun = 3;
  r.flags = flags;
  r.dataLength = length;
  r.dataBuffer = data;
  r.cdbLength = 10;
  r.senseLength = senseLength;
  std::memcpy(r.cdb, kCdb10, sizeof(r.cdb));  // bytes past the length are not part of it
  return r;
}

ScsiResult FilledResult(uint8_t fill) {
  ScsiResult r;
  std::memset(&r, fill, sizeof(r));
  return r;
}

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

class PassThroughExecute : public ::testing::Test {
 protected:
  PassThroughExecute() : scope_(machine) {
    target = std::make_shared<scsitest::ScsiTestTarget>();
    machine.AddDrive('E', DRIVE_CDROM, target);
  }
  void SetUp() override {
    uint8_t a = 9, t = 9, l = 9;
    ASSERT_EQ(transport.AttachDrive(4, &a, &t, &l), 1);
  }
  void TearDown() override {
    transport.Release();
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
  }
  void ExpectNothingHeld() {
    EXPECT_EQ(machine.handles.size(), 0u) << "per-command handle left open";
    EXPECT_EQ(machine.virtualAllocations.size(), 0u) << "pass-through buffer not freed";
  }

  emu::Machine machine;
  emu::MachineScope scope_;
  std::shared_ptr<scsitest::ScsiTestTarget> target;
  CScsiSupport_IoControl transport;
};

TEST_F(PassThroughExecute, DataLengthChoosesBufferedOrDirect) {
  struct Case {
    uint32_t length;
    bool direct;
  };
  const Case cases[] = {{0, false}, {4096, false}, {16384, false}, {16385, true}, {65536, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> data = Pattern(c.length, 0x11);
    const std::vector<uint8_t> sent = data;
    ScsiRequest request = MakeRequest(kScsiFlagsDataOut, c.length, data.data());
    EXPECT_EQ(transport.Execute(&request, nullptr), 1);
    ExpectNothingHeld();

    ASSERT_FALSE(machine.log.commands.empty());
    const emu::CommandLogEntry& logged = machine.log.commands.back();
    EXPECT_EQ(logged.transport, c.direct ? "pass-through-direct" : "pass-through");
    EXPECT_EQ(logged.drive, 'E');
    EXPECT_EQ(logged.dataLength, c.length);
    EXPECT_EQ(logged.dataOut, c.length != 0 ? sent : std::vector<uint8_t>());
    EXPECT_EQ(data, sent) << "data out must come back unchanged";

    const scsitest::SeenCommand& seen = target->seen.back();
    if (c.direct) {
      EXPECT_EQ(seen.controlCode, IOCTL_SCSI_PASS_THROUGH_DIRECT);
      EXPECT_EQ(seen.inSize, sizeof(SCSI_PASS_THROUGH_DIRECT) + 18);
      EXPECT_EQ(seen.outSize, seen.inSize);
      const auto header = seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>();
      EXPECT_EQ(header.DataBuffer, static_cast<void*>(data.data()));
      EXPECT_EQ(seen.data, data.data()) << "the driver works on the caller's own buffer";
      EXPECT_EQ(seen.dataOffset, -1);
    } else {
      EXPECT_EQ(seen.controlCode, IOCTL_SCSI_PASS_THROUGH);
      EXPECT_EQ(seen.inSize, sizeof(SCSI_PASS_THROUGH) + 20 + c.length);
      EXPECT_EQ(seen.outSize, seen.inSize);
      if (c.length != 0) {
        EXPECT_NE(seen.data, data.data());
      }
    }
  }
}

TEST_F(PassThroughExecute, DataAreaFollowsSenseAreaAtNextMultipleOfFour) {
  struct Case {
    uint8_t senseLength;
    size_t win32Offset;  // where the data area starts in the 32-bit process
  };
  const Case cases[] = {{18, 64}, {16, 60}, {0, 44}, {1, 48}, {4, 48}, {5, 52}};
  const uint32_t length = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.senseLength));
    const size_t offset = sizeof(SCSI_PASS_THROUGH) + (c.win32Offset - 44);
    EXPECT_EQ(PassThroughDataOffset(c.senseLength), offset);

    std::vector<uint8_t> data(length, 0xA5);  // what the caller's buffer held before
    target->dataIn = Pattern(100, 0x30);
    ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data(), c.senseLength);
    EXPECT_EQ(transport.Execute(&request, nullptr), 1);
    ExpectNothingHeld();

    const scsitest::SeenCommand& seen = target->seen.back();
    EXPECT_EQ(seen.inSize, offset + length);
    EXPECT_EQ(seen.outSize, offset + length);
    const auto header = seen.HeaderAs<SCSI_PASS_THROUGH>();
    EXPECT_EQ(header.SenseInfoOffset, sizeof(SCSI_PASS_THROUGH));
    EXPECT_EQ(header.SenseInfoLength, c.senseLength);
    EXPECT_EQ(header.DataBufferOffset, offset);
    EXPECT_EQ(seen.dataOffset, static_cast<int64_t>(offset));
    // The caller's buffer is copied in for data in too, so a short transfer
    // leaves the rest of it as it was.
    EXPECT_EQ(seen.dataSeen, std::vector<uint8_t>(length, 0xA5));
    std::vector<uint8_t> expected(length, 0xA5);
    std::memcpy(expected.data(), target->dataIn.data(), target->dataIn.size());
    EXPECT_EQ(data, expected);
  }
}

TEST_F(PassThroughExecute, HeaderCarriesCommandTimeoutAndNoAddress) {
  for (uint32_t length : {32u, 20000u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> data(length, 0);
    ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data());
    EXPECT_EQ(transport.Execute(&request, nullptr), 1);

    const scsitest::SeenCommand& seen = target->seen.back();
    const std::vector<uint8_t> cdb(kCdb10, kCdb10 + 10);
    EXPECT_EQ(seen.cdb, cdb);
    EXPECT_EQ(machine.log.commands.back().timeoutSeconds, 300u);
    auto check = [&](const auto& header) {
      EXPECT_EQ(header.Length, sizeof(header));
      EXPECT_EQ(header.ScsiStatus, 0);
      EXPECT_EQ(header.PathId, 0);
      EXPECT_EQ(header.TargetId, 0);
      EXPECT_EQ(header.Lun, 0);
      EXPECT_EQ(header.CdbLength, 10);
      EXPECT_EQ(header.DataTransferLength, length);
      EXPECT_EQ(header.TimeOutValue, 300u);
      EXPECT_EQ(Bytes(header.Cdb, 16),
                std::vector<uint8_t>({0x28, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}));
    };
    if (length > 16384) {
      check(seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>());
    } else {
      check(seen.HeaderAs<SCSI_PASS_THROUGH>());
    }
    // The sense area goes to the driver zeroed.
    const size_t senseAt = length > 16384 ? sizeof(SCSI_PASS_THROUGH_DIRECT)
                                          : sizeof(SCSI_PASS_THROUGH);
    EXPECT_EQ(std::vector<uint8_t>(seen.request.begin() + senseAt,
                                   seen.request.begin() + senseAt + 18),
              std::vector<uint8_t>(18, 0));
  }
}

TEST_F(PassThroughExecute, DirectionFlagsGiveDataIn) {
  struct Case {
    uint8_t flags;
    UCHAR dataIn;
    emu::DataDir dir;
  };
  const Case cases[] = {
      {0x48, SCSI_IOCTL_DATA_IN, emu::DataDir::In},
      {0x50, SCSI_IOCTL_DATA_OUT, emu::DataDir::Out},
      {0x40, SCSI_IOCTL_DATA_UNSPECIFIED, emu::DataDir::None},
      {0x58, SCSI_IOCTL_DATA_IN, emu::DataDir::In},
      {0x08, SCSI_IOCTL_DATA_IN, emu::DataDir::In},
      {0x10, SCSI_IOCTL_DATA_OUT, emu::DataDir::Out},
  };
  for (uint32_t length : {16u, 16385u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "flags " << static_cast<int>(c.flags) << " length "
                                      << length);
      std::vector<uint8_t> data(length, 0);
      ScsiRequest request = MakeRequest(c.flags, length, data.data());
      EXPECT_EQ(transport.Execute(&request, nullptr), 1);
      const scsitest::SeenCommand& seen = target->seen.back();
      const UCHAR dataIn = length > 16384 ? seen.HeaderAs<SCSI_PASS_THROUGH_DIRECT>().DataIn
                                          : seen.HeaderAs<SCSI_PASS_THROUGH>().DataIn;
      EXPECT_EQ(dataIn, c.dataIn);
      EXPECT_EQ(machine.log.commands.back().dir, c.dir);
    }
  }
}

// The buffered path copies the data area back whatever the direction, so
// data of unspecified direction reaches the caller too.
TEST_F(PassThroughExecute, BufferedDataComesBackForEveryDirection) {
  struct Case {
    uint8_t flags;
    bool deviceWrites;
  };
  const Case cases[] = {{kScsiFlagsDataIn, true}, {kScsiFlagEventNotify, true},
                        {kScsiFlagsDataOut, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    std::vector<uint8_t> data = Pattern(64, 0x01);
    const std::vector<uint8_t> before = data;
    target->dataIn = Pattern(64, 0x90);
    ScsiRequest request = MakeRequest(c.flags, 64, data.data());
    EXPECT_EQ(transport.Execute(&request, nullptr), 1);
    EXPECT_EQ(target->seen.back().dataSeen, before) << "copied in for every direction";
    EXPECT_EQ(data, c.deviceWrites ? target->dataIn : before);
    ExpectNothingHeld();
  }
}

TEST_F(PassThroughExecute, DirectDataInLandsInCallersBuffer) {
  const uint32_t length = 20000;
  std::vector<uint8_t> data(length, 0xA5);
  target->dataIn = Pattern(length, 0x40);
  ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data());
  EXPECT_EQ(transport.Execute(&request, nullptr), 1);
  EXPECT_EQ(data, target->dataIn);
  ExpectNothingHeld();
}

TEST_F(PassThroughExecute, StatusIsMaskedBeforeItIsJudged) {
  struct Case {
    uint8_t deviceStatus;
    int answer;
    uint8_t requestStatus;
  };
  const Case cases[] = {
      {0x00, 1, 0x00}, {0x01, 1, 0x00}, {0x02, 0, 0x02}, {0x03, 0, 0x02},
      {0x08, 0, 0x08}, {0x18, 0, 0x18}, {0x28, 0, 0x08}, {0xE1, 1, 0x00},
  };
  for (uint32_t length : {36u, 16385u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "status " << static_cast<int>(c.deviceStatus)
                                      << " length " << length);
      target->status = c.deviceStatus;
      std::vector<uint8_t> data(length, 0);
      ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data());
      ScsiResult result = FilledResult(0x5A);
      EXPECT_EQ(transport.Execute(&request, &result), c.answer);
      EXPECT_EQ(request.status, c.requestStatus);
      if (c.answer == 1) {
        EXPECT_EQ(Bytes(&result, sizeof(result)), std::vector<uint8_t>(sizeof(result), 0x5A))
            << "a successful command leaves the result as it was";
      } else {
        EXPECT_EQ(result.status, c.requestStatus);
      }
      ExpectNothingHeld();
    }
  }
}

TEST_F(PassThroughExecute, CheckConditionFillsResultFromSense) {
  target->status = emu::kStatusCheckCondition;
  target->sense = emu::MakeSense(0x05, 0x24, 0x01);
  target->sense[2] |= 0xE0;  // filemark, end of medium and ILI share the key's byte
  for (uint32_t length : {36u, 16385u}) {
    for (uint8_t senseLength : {18, 16}) {
      SCOPED_TRACE(testing::Message() << "sense " << static_cast<int>(senseLength) << " length "
                                      << length);
      std::vector<uint8_t> data(length, 0);
      ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data(), senseLength);
      ScsiResult result = FilledResult(0x5A);
      EXPECT_EQ(transport.Execute(&request, &result), 0);

      EXPECT_EQ(request.status, 0x02);
      EXPECT_EQ(Bytes(request.sense, senseLength),
                std::vector<uint8_t>(target->sense.begin(), target->sense.begin() + senseLength));
      EXPECT_EQ(Bytes(request.sense + senseLength, 18 - senseLength),
                std::vector<uint8_t>(18 - senseLength, 0));

      ScsiResult expected = FilledResult(0x5A);
      expected.adapter = 1;
      expected.target = 2;
      expected.lun = 3;
      std::memcpy(expected.cdb, kCdb10, 10);  // the rest of the field keeps its bytes
      expected.cdbLength = 10;
      expected.status = 0x02;
      std::memcpy(expected.sense, target->sense.data(), senseLength);
      expected.senseLength = senseLength;
      expected.senseKey = 0x05;
      expected.asc = 0x24;
      expected.ascq = 0x01;
      EXPECT_EQ(Bytes(&result, sizeof(result)), Bytes(&expected, sizeof(expected)));
      ExpectNothingHeld();
    }
  }
}

TEST_F(PassThroughExecute, FailingCommandWithoutResultChangesOnlyStatusSenseAndData) {
  target->status = emu::kStatusCheckCondition;
  target->sense = emu::MakeSense(0x03, 0x11, 0x00);
  target->dataIn = {1, 2, 3, 4};
  std::vector<uint8_t> data(36, 0);
  ScsiRequest request = MakeRequest(kScsiFlagsDataIn, 36, data.data());
  ScsiRequest before = request;
  EXPECT_EQ(transport.Execute(&request, nullptr), 0);
  EXPECT_EQ(request.status, 0x02);
  EXPECT_EQ(Bytes(request.sense, 18), target->sense);
  before.status = request.status;
  std::memcpy(before.sense, request.sense, sizeof(before.sense));
  EXPECT_EQ(Bytes(&request, sizeof(request)), Bytes(&before, sizeof(before)));
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4),
            std::vector<uint8_t>({1, 2, 3, 4}));
  ExpectNothingHeld();
}

// Every way a command can fail to reach the device ends the same way for the
// caller: answer 0 and the 0xFF markers, with nothing left open or allocated.
TEST_F(PassThroughExecute, UndeliveredCommandsGiveMarkers) {
  enum class Cause { Absent, OpenFails, NoBuffer, IoctlFails, DeviceFails, NotAttached };
  struct Case {
    const char* name;
    Cause cause;
    bool statusFromBuffer;  // the driver call was made: status and sense come from its buffer
    size_t commandsLogged;
  };
  const Case cases[] = {
      {"device absent", Cause::Absent, false, 0},
      {"CreateFileA fails", Cause::OpenFails, false, 0},
      {"VirtualAlloc fails", Cause::NoBuffer, false, 0},
      {"DeviceIoControl fails", Cause::IoctlFails, true, 0},
      {"delivery fails", Cause::DeviceFails, true, 1},
      {"never attached", Cause::NotAttached, false, 0},
  };
  for (uint32_t length : {36u, 16385u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", length " << length);
      emu::Machine m;
      emu::MachineScope scope(m);
      auto drive = std::make_shared<scsitest::ScsiTestTarget>();
      m.AddDrive('E', DRIVE_CDROM, drive);
      CScsiSupport_IoControl io;
      uint8_t a, t, l;
      if (c.cause != Cause::NotAttached) {
        ASSERT_EQ(io.AttachDrive(4, &a, &t, &l), 1);
      }
      switch (c.cause) {
        case Cause::Absent: drive->faults.absent = true; break;
        case Cause::OpenFails: m.faults.Fail(emu::Api::CreateFileA, 1); break;
        case Cause::NoBuffer: m.faults.Fail(emu::Api::VirtualAlloc, 1); break;
        case Cause::IoctlFails: m.faults.Fail(emu::Api::DeviceIoControl, 1); break;
        case Cause::DeviceFails: drive->faults.failDelivery = true; break;
        case Cause::NotAttached: break;
      }

      std::vector<uint8_t> data(length, 0);
      ScsiRequest request = MakeRequest(kScsiFlagsDataIn, length, data.data(), 16);
      request.status = 0x33;
      std::memset(request.sense, 0x44, sizeof(request.sense));
      ScsiResult result = FilledResult(0x5A);
      EXPECT_EQ(io.Execute(&request, &result), 0);

      ScsiResult expected = FilledResult(0x5A);
      expected.adapter = 1;
      expected.target = 2;
      expected.lun = 3;
      std::memcpy(expected.cdb, kCdb10, 10);
      expected.cdbLength = 10;
      expected.status = 0xFF;
      std::memset(expected.sense, 0, 16);
      expected.senseLength = 16;
      expected.senseKey = 0xFF;
      expected.asc = 0xFF;
      expected.ascq = 0xFF;
      EXPECT_EQ(Bytes(&result, sizeof(result)), Bytes(&expected, sizeof(expected)));

      if (c.statusFromBuffer) {
        EXPECT_EQ(request.status, 0);
        EXPECT_EQ(Bytes(request.sense, 16), std::vector<uint8_t>(16, 0));
      } else {
        EXPECT_EQ(request.status, 0x33);
        EXPECT_EQ(Bytes(request.sense, 16), std::vector<uint8_t>(16, 0x44));
      }
      EXPECT_EQ(Bytes(request.sense + 16, 2), std::vector<uint8_t>(2, 0x44));
      EXPECT_EQ(m.log.commands.size(), c.commandsLogged);
      EXPECT_EQ(m.handles.size(), 0u);
      EXPECT_EQ(m.virtualAllocations.size(), 0u);
      if (c.cause == Cause::NotAttached) {
        EXPECT_EQ(m.faults.Calls(emu::Api::CreateFileA), 0u);
      }
      // Without a result record the same failure changes nothing else.
      ScsiRequest again = MakeRequest(kScsiFlagsDataIn, length, data.data(), 16);
      EXPECT_EQ(io.Execute(&again, nullptr), c.cause == Cause::OpenFails ||
                                                     c.cause == Cause::NoBuffer ||
                                                     c.cause == Cause::IoctlFails
                                                 ? 1
                                                 : 0)
          << "injected faults hit one call only";
      io.Release();
      EXPECT_TRUE(m.NothingOutstanding()) << m.DescribeLeftovers();
    }
  }
}

// CDB and sense lengths that do not fit the records are refused before
// anything is opened, and nothing past either record is touched.
TEST_F(PassThroughExecute, OversizedLengthsAreRefusedUnsent) {
#pragma pack(push, 1)
  struct GuardedRequest {
    ScsiRequest request;
    uint8_t guard[32];
  };
  struct GuardedResult {
    ScsiResult result;
    uint8_t guard[32];
  };
#pragma pack(pop)
  struct Case {
    uint8_t cdbLength;
    uint8_t senseLength;
  };
  const Case cases[] = {{17, 18}, {255, 18}, {6, 19}, {6, 255}, {200, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cdb " << static_cast<int>(c.cdbLength) << " sense "
                                    << static_cast<int>(c.senseLength));
    std::vector<uint8_t> data(36, 0x77);
    GuardedRequest req;
    std::memset(&req, 0xA5, sizeof(req));
    req.request = MakeRequest(kScsiFlagsDataIn, 36, data.data(), c.senseLength);
    req.request.cdbLength = c.cdbLength;
    req.request.status = 0x33;
    GuardedResult res;
    std::memset(&res, 0xA5, sizeof(res));
    const uint64_t opens = machine.faults.Calls(emu::Api::CreateFileA);

    EXPECT_EQ(transport.Execute(&req.request, &res.result), 0);
    EXPECT_EQ(Bytes(req.guard, sizeof(req.guard)), std::vector<uint8_t>(32, 0xA5));
    EXPECT_EQ(Bytes(res.guard, sizeof(res.guard)), std::vector<uint8_t>(32, 0xA5));
    EXPECT_EQ(req.request.status, 0x33);
    EXPECT_EQ(res.result.status, 0xFF);
    EXPECT_EQ(res.result.senseKey, 0xFF);
    EXPECT_EQ(res.result.asc, 0xFF);
    EXPECT_EQ(res.result.ascq, 0xFF);
    EXPECT_EQ(res.result.cdbLength, c.cdbLength);
    EXPECT_EQ(res.result.senseLength, c.senseLength);
    // At most the record's 16 CDB and 18 sense bytes are written.
    const size_t cdbCopied = c.cdbLength < 16 ? c.cdbLength : 16;
    EXPECT_EQ(Bytes(res.result.cdb, cdbCopied), Bytes(kCdb10, cdbCopied));
    EXPECT_EQ(Bytes(res.result.cdb + cdbCopied, 16 - cdbCopied),
              std::vector<uint8_t>(16 - cdbCopied, 0xA5));
    EXPECT_EQ(Bytes(res.result.sense, 18), std::vector<uint8_t>(18, 0));
    EXPECT_EQ(machine.faults.Calls(emu::Api::CreateFileA), opens);
    EXPECT_TRUE(machine.log.commands.empty());
    EXPECT_EQ(data, std::vector<uint8_t>(36, 0x77));
  }
}

}  // namespace
