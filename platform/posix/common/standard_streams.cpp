// Descriptors 0, 1 and 2 opened on /dev/null when a program starts without
// them: a program started with `>&-` would otherwise give its first open
// file (a device node, a lock file) the number of standard output, and every
// console line would be written into it.
#include "platform/posix/common/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace posix_platform {

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: the ones below are open, so it is fd.
    const int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace posix_platform
