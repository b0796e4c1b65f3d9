// The Windows side of the channel lock: an unnamed mutex object, which is
// re-entrant for its owner; a ChannelLock pointer is the mutex's handle.
#include "platform/channel_lock.h"

#include "win32/windows_api.h"

ChannelLock* CreateChannelLock() {
  return static_cast<ChannelLock*>(CreateMutexA(nullptr, FALSE, nullptr));
}

bool TakeChannelLock(ChannelLock* lock) {
  // Only WAIT_OBJECT_0 grants the lock: a failed wait, and a mutex found
  // abandoned, are no grant.
  return WaitForSingleObject(static_cast<HANDLE>(lock), INFINITE) == WAIT_OBJECT_0;
}

bool GiveBackChannelLock(ChannelLock* lock) {
  return ReleaseMutex(static_cast<HANDLE>(lock)) != FALSE;
}

void DestroyChannelLock(ChannelLock* lock) { CloseHandle(static_cast<HANDLE>(lock)); }
