// The Linux program's SCSI transport: every command through SG_IO on the
// node that the transport holds.
#include "scsi/linux/sg_io_scsi_transport.h"

ScsiResult SgIoScsiTransport::Execute(const ScsiCommand& command) {
  return ExecuteSgIo(node_.Fd(), command, ioctl_);
}
