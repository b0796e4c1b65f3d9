// Several jobs at the same time: the runs of --all, one per product. One
// side per system implements it: the Windows side with a thread of its own
// for each job (CreateThread), the POSIX side with one for each and the
// calling thread taking the interrupts meanwhile.
#pragma once

#include <functional>
#include <vector>

#include "platform/interrupt_hold.h"

// Runs every job at the same time, each on a thread of its own, and returns
// once every one has returned; a single job runs on the calling thread. An
// interrupt that comes meanwhile reaches hold as it would reach one run: it
// waits while any job holds interrupts, and acts at once while none does.
void RunAtOnce(const std::vector<std::function<void()>>& jobs, InterruptHold& hold);
