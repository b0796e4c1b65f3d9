// The POSIX interrupt hold's way in for a signal that a thread took out of
// the pending set (sigtimedwait) while jobs ran on other threads.
#pragma once

#include "platform/interrupt_hold.h"

namespace posix_platform {

// A signal that would have ended the process arrived: held when a holder
// is writing (InterruptCame says so, and the process later ends by it),
// else the process ends by it now. One the process ignored when it started
// stays ignored.
void TakeInterruptIntoHold(InterruptHold& hold, int signal);

}  // namespace posix_platform
