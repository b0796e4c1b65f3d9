// The lock that makes each command's fill-and-execute of the device
// channel's request block exclusive. One side per system implements it: the
// Windows side with a mutex object, the POSIX side with a pthread mutex.
#pragma once

// A lock; what it holds is the side's own. It is re-entrant: the thread
// that holds it takes it again without waiting, and gives it back as many
// times.
struct ChannelLock;

// A new lock, held by nobody; null when none can be had.
ChannelLock* CreateChannelLock();

// Waits without a time limit until the lock is this thread's. True when it
// was granted; false when the wait failed (nothing is then held).
bool TakeChannelLock(ChannelLock* lock);

// Gives back one taking of the lock. True when done.
bool GiveBackChannelLock(ChannelLock* lock);

// Gives the lock itself back; it is held by nobody.
void DestroyChannelLock(ChannelLock* lock);
