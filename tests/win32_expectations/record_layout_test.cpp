// The records that reach the operating system and the ASPI manager, at the
// sizes and offsets of Windows' ABI: the 32-bit values the shipped program
// must have, and the 64-bit values of the same declarations on a 64-bit
// host (address-sized fields take the host's size).
#include <cstddef>

#include "win32/windows_api.h"  // with the ASPI records
#include "scsi/windows/pass_through_transport.h"
#include "test_platform.h"

namespace {

struct Layout {
  const char* what;
  size_t actual;
  size_t bits32;
  size_t bits64;
};

#define TK930S_SIZE(type) .what = #type, .actual = sizeof(type)
#define TK930S_AT(type, field) .what = #type "." #field, .actual = offsetof(type, field)

const Layout kLayouts[] = {
    {TK930S_SIZE(SCSI_PASS_THROUGH), .bits32 = 44, .bits64 = 56},
    {TK930S_AT(SCSI_PASS_THROUGH, CdbLength), .bits32 = 6, .bits64 = 6},
    {TK930S_AT(SCSI_PASS_THROUGH, SenseInfoLength), .bits32 = 7, .bits64 = 7},
    {TK930S_AT(SCSI_PASS_THROUGH, DataIn), .bits32 = 8, .bits64 = 8},
    {TK930S_AT(SCSI_PASS_THROUGH, DataTransferLength), .bits32 = 12, .bits64 = 12},
    {TK930S_AT(SCSI_PASS_THROUGH, TimeOutValue), .bits32 = 16, .bits64 = 16},
    {TK930S_AT(SCSI_PASS_THROUGH, DataBufferOffset), .bits32 = 20, .bits64 = 24},
    {TK930S_AT(SCSI_PASS_THROUGH, SenseInfoOffset), .bits32 = 24, .bits64 = 32},
    {TK930S_AT(SCSI_PASS_THROUGH, Cdb), .bits32 = 28, .bits64 = 36},

    {TK930S_SIZE(SCSI_PASS_THROUGH_DIRECT), .bits32 = 44, .bits64 = 56},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), .bits32 = 12, .bits64 = 12},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, DataBuffer), .bits32 = 20, .bits64 = 24},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), .bits32 = 24, .bits64 = 32},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, Cdb), .bits32 = 28, .bits64 = 36},

    {TK930S_SIZE(SRB_ExecSCSICmd), .bits32 = 84, .bits64 = 92},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_HaId), .bits32 = 2, .bits64 = 2},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Flags), .bits32 = 3, .bits64 = 3},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Target), .bits32 = 8, .bits64 = 8},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Lun), .bits32 = 9, .bits64 = 9},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_BufLen), .bits32 = 12, .bits64 = 12},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_BufPointer), .bits32 = 16, .bits64 = 16},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_SenseLen), .bits32 = 20, .bits64 = 24},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_CDBLen), .bits32 = 21, .bits64 = 25},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_TargStat), .bits32 = 23, .bits64 = 27},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_PostProc), .bits32 = 24, .bits64 = 28},
    {TK930S_AT(SRB_ExecSCSICmd, CDBByte), .bits32 = 48, .bits64 = 56},
    {TK930S_AT(SRB_ExecSCSICmd, SenseArea), .bits32 = 64, .bits64 = 72},

    {TK930S_SIZE(OSVERSIONINFOA), .bits32 = 148, .bits64 = 148},
    {TK930S_AT(OSVERSIONINFOA, dwPlatformId), .bits32 = 16, .bits64 = 16},
    {TK930S_AT(OSVERSIONINFOA, szCSDVersion), .bits32 = 20, .bits64 = 20},
};

#undef TK930S_SIZE
#undef TK930S_AT

constexpr bool kAddress32 = sizeof(void*) == 4;

TEST(RecordLayout, SizesAndOffsetsAreThoseOfTheWindowsAbi) {
  static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "a 32-bit or a 64-bit ABI");
  for (const Layout& layout : kLayouts) {
    EXPECT_EQ(layout.actual, kAddress32 ? layout.bits32 : layout.bits64) << layout.what;
  }
}

// The data area of a buffered pass-through buffer: the first multiple of 4
// after the header and the sense area.
TEST(RecordLayout, PassThroughDataAreaFollowsHeaderAndSense) {
  struct Case {
    uint8_t senseLength;
    size_t bits32;
    size_t bits64;
  };
  const Case cases[] = {
      {.senseLength = 18, .bits32 = 64, .bits64 = 76},
      {.senseLength = 16, .bits32 = 60, .bits64 = 72},
      {.senseLength = 0, .bits32 = 44, .bits64 = 56},
      {.senseLength = 1, .bits32 = 48, .bits64 = 60},
      {.senseLength = 20, .bits32 = 64, .bits64 = 76},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassThroughDataOffset(c.senseLength), kAddress32 ? c.bits32 : c.bits64)
        << "sense length " << int(c.senseLength);
  }
}

}  // namespace
