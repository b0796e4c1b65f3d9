// The POSIX side of the pause: nanosleep, resumed after a signal.
#include "platform/pause.h"

#include <time.h>

#include <cerrno>

void Pause(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal (an interrupt held back) does not shorten the pause.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
