// The POSIX side of the channel lock: a recursive pthread mutex. A wait
// without a time limit reads no clock.
#include "platform/channel_lock.h"

#include <pthread.h>

#include <new>

struct ChannelLock {
  pthread_mutex_t mutex;
};

ChannelLock* CreateChannelLock() {
  auto* lock = new (std::nothrow) ChannelLock;
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  bool made = pthread_mutexattr_init(&attributes) == 0;
  if (made) {
    made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
           pthread_mutex_init(&lock->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  if (!made) {
    delete lock;
    return nullptr;
  }
  return lock;
}

bool TakeChannelLock(ChannelLock* lock) { return pthread_mutex_lock(&lock->mutex) == 0; }

// A recursive mutex refuses (EPERM) to be given back by a thread that does
// not hold it.
bool GiveBackChannelLock(ChannelLock* lock) { return pthread_mutex_unlock(&lock->mutex) == 0; }

void DestroyChannelLock(ChannelLock* lock) {
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}
