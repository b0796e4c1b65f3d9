// One SCSI command through the sg driver's SG_IO ioctl on an open sg node,
// and what became of it. Linux only.
#pragma once

#include <scsi/sg.h>

#include <functional>

#include "scsi/scsi_command.h"

// The time the driver gives one command before it aborts it: the 300 s of
// the Windows transports.
constexpr unsigned int kSgIoTimeoutMs = 300 * 1000;

// Issues SG_IO on a file descriptor and returns what ioctl(2) returns,
// leaving errno set when that is -1. Tests answer it themselves.
using SgIoIoctl = std::function<int(int fd, sg_io_hdr_t* header)>;

// The real ioctl(fd, SG_IO, header).
int SystemSgIoIoctl(int fd, sg_io_hdr_t* header);

// Executes one command on an open sg node, retrying the ioctl when a signal
// interrupts it (the driver drops an interrupted command, so the retry sends
// it again). The driver is always given room for 18 sense bytes and the
// timeout kSgIoTimeoutMs.
//
// A command block of 0 or more than 16 bytes, more than 18 sense bytes asked
// for, or a transfer without a buffer is not delivered (osError EINVAL) and
// never reaches the ioctl. An ioctl that failed is NotDelivered with its
// errno; a host or driver error (no connection, timeout, reset) is
// NotDelivered with osError 0. GOOD is Good, with no sense; any other status
// byte is Status with that byte and the sense bytes the command asked for
// (those the driver did not write are 0). Every delivered result carries
// the residual the driver reported (within 0 and the data length).
ScsiResult ExecuteSgIo(int fd, const ScsiCommand& command,
                       const SgIoIoctl& ioctlCall = SystemSgIoIoctl);
