// Opening and locking the product's sg node, checked against the device
// number sysfs gave, and the line that says why it could not be.
#include "scsi/linux/sg_node.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int SystemOpen(const char* path, int flags) { return open(path, flags); }

// Interrupted calls are repeated; LOCK_NB keeps flock from waiting.
int SystemFlock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result < 0 && errno == EINTR);
  return result;
}

int SystemClose(int fd) { return close(fd); }

int SystemFstat(int fd, struct stat* info) { return fstat(fd, info); }

const SgNodeCalls kSystemCalls = {SystemOpen, SystemFlock, SystemClose, HasRawIoRights,
                                  SystemFstat};

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

bool HasRawIoRights() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header = {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

const SgNodeCalls& SystemSgNodeCalls() { return kSystemCalls; }

SgNode::SgNode(SgNode&& other) noexcept : fd_(other.fd_), calls_(other.calls_) { other.fd_ = -1; }

SgNode& SgNode::operator=(SgNode&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    calls_ = other.calls_;
    other.fd_ = -1;
  }
  return *this;
}

void SgNode::Close() {
  if (fd_ >= 0) calls_->close(fd_);
  fd_ = -1;
}

namespace {

// Opens and locks the node; with an expected device number, the opened
// descriptor is checked against it before anything else is done with it.
SgNodeOpening OpenAndLock(const std::string& path, const dev_t* expectedDevice,
                          const SgNodeCalls& calls) {
  SgNodeOpening opening;
  const int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    opening.error = errno;
    const bool refused = opening.error == EACCES || opening.error == EPERM;
    opening.status = refused && !calls.privileged() ? SgNodeStatus::kNoRights
                                                    : SgNodeStatus::kCannotOpenReadWrite;
    return opening;
  }
  if (expectedDevice != nullptr) {
    struct stat info = {};
    if (calls.fstat(fd, &info) != 0) {
      opening.error = errno;
      opening.status = SgNodeStatus::kCannotOpenReadWrite;
      calls.close(fd);
      return opening;
    }
    if (!S_ISCHR(info.st_mode) || info.st_rdev != *expectedDevice) {
      opening.status = SgNodeStatus::kNotTheNodeFound;
      calls.close(fd);
      return opening;
    }
  }
  if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    opening.error = errno;
    opening.status =
        opening.error == EWOULDBLOCK ? SgNodeStatus::kInUse : SgNodeStatus::kCannotLock;
    calls.close(fd);
    return opening;
  }
  opening.status = SgNodeStatus::kOpened;
  opening.node = SgNode(fd, calls);
  return opening;
}

}  // namespace

SgNodeOpening OpenSgNode(const std::string& path, const SgNodeCalls& calls) {
  return OpenAndLock(path, nullptr, calls);
}

SgNodeOpening OpenSgNode(const std::string& path, dev_t expectedDevice, const SgNodeCalls& calls) {
  return OpenAndLock(path, &expectedDevice, calls);
}

std::string SgNodeFailureLine(SgNodeStatus status, const std::string& path, int error) {
  switch (status) {
    case SgNodeStatus::kOpened:
      return "";
    case SgNodeStatus::kNoRights:
      return "Cannot open " + path +
             " read-write: the updater runs without root and without CAP_SYS_RAWIO; run it "
             "with sudo, or give your group read-write access to the node with a udev rule "
             "(see README).";
    case SgNodeStatus::kCannotOpenReadWrite:
      return "Cannot open " + path + " read-write (" + ErrorText(error) +
             "); the updater needs read-write access to the product's node.";
    case SgNodeStatus::kInUse:
      return path + " is in use by another updater; let it finish, then run this one again.";
    case SgNodeStatus::kCannotLock:
      return "Cannot lock " + path + " for this run (" + ErrorText(error) + ").";
    case SgNodeStatus::kNotTheNodeFound:
      return path + " is not the node of the product found in sysfs (no character device, or "
                    "another device number); nothing was sent to it. Check the product's "
                    "connection and run the updater again.";
  }
  return "";
}
