// Opening the product's sg node for a run: read-write, locked against a
// second updater, and a one-line explanation when that is not possible.
// Linux only.
//
// The sg driver lets a node opened read-write send any command, the vendor
// command included; only a read-only open limits the commands. So the
// rights that matter are those to open the node read-write: root, or a udev
// rule that gives the user's group read-write access.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The system calls that opening uses; tests replace some of them.
struct SgNodeCalls {
  int (*open)(const char* path, int flags);  // returns a descriptor or -1 with errno
  int (*flock)(int fd, int operation);       // returns 0 or -1 with errno
  int (*close)(int fd);
  // True when the process runs as root or holds CAP_SYS_RAWIO.
  bool (*privileged)();
  int (*fstat)(int fd, struct stat* info);  // returns 0 or -1 with errno
};

const SgNodeCalls& SystemSgNodeCalls();

// True when the effective user is root or the effective capability set
// holds CAP_SYS_RAWIO.
bool HasRawIoRights();

enum class SgNodeStatus {
  kOpened,
  kNoRights,             // refused (EACCES, EPERM) to a process without root or CAP_SYS_RAWIO
  kCannotOpenReadWrite,  // any other failure to open read-write
  kInUse,                // another open of the node holds the lock
  kCannotLock,           // the lock failed for another reason
  kNotTheNodeFound,      // no character device, or another device number than sysfs gave
};

// An open, locked sg node; closing it (at destruction) gives up the lock.
class SgNode {
 public:
  SgNode() = default;
  SgNode(int fd, const SgNodeCalls& calls) : fd_(fd), calls_(&calls) {}
  ~SgNode() { Close(); }
  SgNode(SgNode&& other) noexcept;
  SgNode& operator=(SgNode&& other) noexcept;
  SgNode(const SgNode&) = delete;
  SgNode& operator=(const SgNode&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  const SgNodeCalls* calls_ = nullptr;
};

struct SgNodeOpening {
  SgNodeStatus status = SgNodeStatus::kCannotOpenReadWrite;
  int error = 0;  // errno of the call that failed; 0 when opened
  SgNode node;    // open only with kOpened
};

// Opens the node with O_RDWR | O_NONBLOCK | O_CLOEXEC and takes an exclusive
// lock without waiting (flock LOCK_EX | LOCK_NB), held until the node is
// closed. The lock is advisory: it keeps out a second updater, which takes
// it the same way. On any failure nothing stays open.
SgNodeOpening OpenSgNode(const std::string& path, const SgNodeCalls& calls = SystemSgNodeCalls());

// The same for the node that sysfs gave with its device number: before it
// is locked, the descriptor opened must be a character device (fstat) with
// that device number, so that a path that names another node by now (the
// product unplugged and another device given its number, or a file put in
// its place) is closed again unused (kNotTheNodeFound) and nothing is sent.
SgNodeOpening OpenSgNode(const std::string& path, dev_t expectedDevice,
                         const SgNodeCalls& calls = SystemSgNodeCalls());

// The one line, without a line end, that says why the node could not be
// used and what to do; empty for kOpened.
std::string SgNodeFailureLine(SgNodeStatus status, const std::string& path, int error);
