// The records that reach the operating system and the ASPI manager, at the
// sizes and offsets of Windows' ABI: the 32-bit values the shipped program
// must have, and the 64-bit values of the same declarations on a 64-bit
// host (address-sized fields take the host's size).
#include <cstddef>

#include "platform/windows_api.h"  // with the ASPI records
#include "scsi/PassThroughTransport.h"
#include "test_platform.h"

namespace {

struct Layout {
  const char* what;
  size_t actual;
  size_t bits32;
  size_t bits64;
};

#define TK930S_SIZE(type) #type, sizeof(type)
#define TK930S_AT(type, field) #type "." #field, offsetof(type, field)

const Layout kLayouts[] = {
    {TK930S_SIZE(SCSI_PASS_THROUGH), 44, 56},
    {TK930S_AT(SCSI_PASS_THROUGH, CdbLength), 6, 6},
    {TK930S_AT(SCSI_PASS_THROUGH, SenseInfoLength), 7, 7},
    {TK930S_AT(SCSI_PASS_THROUGH, DataIn), 8, 8},
    {TK930S_AT(SCSI_PASS_THROUGH, DataTransferLength), 12, 12},
    {TK930S_AT(SCSI_PASS_THROUGH, TimeOutValue), 16, 16},
    {TK930S_AT(SCSI_PASS_THROUGH, DataBufferOffset), 20, 24},
    {TK930S_AT(SCSI_PASS_THROUGH, SenseInfoOffset), 24, 32},
    {TK930S_AT(SCSI_PASS_THROUGH, Cdb), 28, 36},

    {TK930S_SIZE(SCSI_PASS_THROUGH_DIRECT), 44, 56},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), 12, 12},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, DataBuffer), 20, 24},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), 24, 32},
    {TK930S_AT(SCSI_PASS_THROUGH_DIRECT, Cdb), 28, 36},

    {TK930S_SIZE(SRB_ExecSCSICmd), 84, 92},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_HaId), 2, 2},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Flags), 3, 3},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Target), 8, 8},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_Lun), 9, 9},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_BufLen), 12, 12},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_BufPointer), 16, 16},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_SenseLen), 20, 24},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_CDBLen), 21, 25},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_TargStat), 23, 27},
    {TK930S_AT(SRB_ExecSCSICmd, SRB_PostProc), 24, 28},
    {TK930S_AT(SRB_ExecSCSICmd, CDBByte), 48, 56},
    {TK930S_AT(SRB_ExecSCSICmd, SenseArea), 64, 72},

    {TK930S_SIZE(OSVERSIONINFOA), 148, 148},
    {TK930S_AT(OSVERSIONINFOA, dwPlatformId), 16, 16},
    {TK930S_AT(OSVERSIONINFOA, szCSDVersion), 20, 20},
};

#undef TK930S_SIZE
#undef TK930S_AT

constexpr bool kAddress32 = sizeof(void*) == 4;

TEST(RecordLayout, SizesAndOffsetsAreThoseOfTheWindowsAbi) {
  // Without this, a pointer of another size would be checked against the 64-bit column, since
  // kAddress32 tells only 4 from the rest.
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
  const Case cases[] = {{18, 64, 76}, {16, 60, 72}, {0, 44, 56}, {1, 48, 60}, {20, 64, 76}};
  for (const Case& c : cases) {
    EXPECT_EQ(PassThroughDataOffset(c.senseLength), kAddress32 ? c.bits32 : c.bits64)
        << "sense length " << int(c.senseLength);
  }
}

}  // namespace
