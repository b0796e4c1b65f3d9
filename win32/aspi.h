// The ASPI for Win32 interface: the execute-command request block and the
// two entry points of the ASPI manager library. Written from the published
// layout; the block is byte-packed, and on the 32-bit build it is 84 bytes.
#pragma once

#include <cstddef>

#ifdef _WIN32
#define ASPI_CALL __cdecl
#else
#define ASPI_CALL
#endif

#define SC_EXEC_SCSI_CMD 0x02

#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ERR 0x04
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82

#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

#define ASPI_SENSE_AREA_LEN 20

#pragma pack(push, 1)
struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[ASPI_SENSE_AREA_LEN];
};
#pragma pack(pop)

typedef DWORD(ASPI_CALL* GetASPI32SupportInfoFn)(void);
typedef DWORD(ASPI_CALL* SendASPI32CommandFn)(void* srb);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SRB_ExecSCSICmd) == 84, "SRB_ExecSCSICmd is 84 bytes");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8, "SRB_Target at 8");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12, "SRB_BufLen at 12");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16, "SRB_BufPointer at 16");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 20, "SRB_SenseLen at 20");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 23, "SRB_TargStat at 23");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24, "SRB_PostProc at 24");
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 48, "CDBByte at 48");
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 64, "SenseArea at 64");
#endif
