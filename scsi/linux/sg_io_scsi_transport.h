// The SCSI transport of the Linux program: each command through SG_IO on the
// product's sg node, opened and locked for the run. Linux only.
#pragma once

#include <utility>

#include "scsi/scsi_transport.h"
#include "scsi/linux/sg_io.h"
#include "scsi/linux/sg_node.h"

class SgIoScsiTransport : public ScsiTransport {
 public:
  // Takes the open node (and with it the lock, given up when the transport
  // is destroyed). Tests pass their own ioctl.
  explicit SgIoScsiTransport(SgNode node, SgIoIoctl ioctlCall = SystemSgIoIoctl)
      : node_(std::move(node)), ioctl_(std::move(ioctlCall)) {}

  // The command through ExecuteSgIo on the node: a command with more than
  // 16 CDB bytes or 18 sense bytes is not sent. Every command gets the
  // driver timeout of kSgIoTimeoutMs (the 300 s that every command of the
  // product asks for). GOOD is Good; any other status from the device is
  // Status with that status and the sense bytes asked for; an ioctl that
  // failed (EINTR is retried; osError holds its errno), a host or driver
  // error (no connection, timeout, reset) is NotDelivered.
  ScsiResult Execute(const ScsiCommand& command) override;

 private:
  SgNode node_;
  SgIoIoctl ioctl_;
};
