// The pause between the passes of a job that failed. One side per system
// implements it: the Windows side with Sleep, the POSIX side with nanosleep.
#pragma once

#include <cstdint>

// Waits milliseconds; a signal that arrives meanwhile (an interrupt held
// back) does not shorten the wait.
void Pause(uint32_t milliseconds);
