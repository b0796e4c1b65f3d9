// The kernel32 functions that the Linux program for a real product calls,
// over POSIX: a mutex, memory, a pause, the image file, the debugger output
// and the end of the process. Handles are pointers to objects of this file,
// checked against the set of live ones, so that a stale or foreign handle is
// refused with ERROR_INVALID_HANDLE.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "platform/posix/console_signals.h"
#include "platform/posix/host_file.h"
#include "platform/windows_api.h"

namespace {

enum class ObjectKind { File, Mutex };

struct KernelObject {
  ObjectKind kind;
  int fd = -1;
  // A Windows mutex: owned by one thread, taken again by it without waiting
  // (counted), released only by it.
  pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t freed = PTHREAD_COND_INITIALIZER;
  bool owned = false;
  pthread_t owner{};
  unsigned count = 0;
};

// The tables of handles and of VirtualAlloc blocks. The program calls these
// functions from its main thread only; the lock keeps them sound regardless.
std::mutex g_tableLock;
std::set<KernelObject*> g_objects;
std::map<void*, size_t> g_virtualBlocks;
thread_local DWORD g_lastError = 0;

constexpr uintptr_t kProcessHeap = 0x00140000;

KernelObject* Find(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto* object = static_cast<KernelObject*>(handle);
  if (g_objects.count(object) == 0 || object->kind != kind) return nullptr;
  return object;
}

HANDLE Add(KernelObject* object) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  g_objects.insert(object);
  return object;
}

}  // namespace

DWORD WINAPI GetLastError(void) { return g_lastError; }

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD, HANDLE) {
  DWORD error = 0;
  const int fd = posix_platform::OpenFileForReading(name, access, disposition, &error);
  if (fd < 0) {
    g_lastError = error;
    return INVALID_HANDLE_VALUE;
  }
  auto* object = new KernelObject{ObjectKind::File};
  object->fd = fd;
  return Add(object);
}

DWORD WINAPI GetFileType(HANDLE file) {
  const KernelObject* object = Find(file, ObjectKind::File);
  if (object == nullptr) {
    g_lastError = ERROR_INVALID_HANDLE;
    return FILE_TYPE_UNKNOWN;
  }
  return posix_platform::FileTypeOf(object->fd);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                     LPOVERLAPPED overlapped) {
  if (read != nullptr) *read = 0;
  const KernelObject* object = Find(file, ObjectKind::File);
  if (object == nullptr) {
    g_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (buffer == nullptr || read == nullptr || overlapped != nullptr) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  DWORD error = 0;
  if (posix_platform::ReadUpTo(object->fd, buffer, toRead, read, &error)) return TRUE;
  g_lastError = error;
  return FALSE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  // Named mutexes are shared between processes on Windows; the updater never
  // names one.
  if (name != nullptr) {
    g_lastError = ERROR_CALL_NOT_IMPLEMENTED;
    return nullptr;
  }
  auto* object = new KernelObject{ObjectKind::Mutex};
  if (initialOwner) {
    object->owned = true;
    object->owner = pthread_self();
    object->count = 1;
  }
  return Add(object);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  KernelObject* object = Find(handle, ObjectKind::Mutex);
  if (object == nullptr) {
    g_lastError = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  // Only a wait with a time limit reads the clock: the channel waits
  // without one for every command.
  timespec deadline{};
  if (milliseconds != INFINITE && milliseconds != 0) {
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&object->guard);
  const pthread_t self = pthread_self();
  while (object->owned && !pthread_equal(object->owner, self)) {
    if (milliseconds == INFINITE) {
      pthread_cond_wait(&object->freed, &object->guard);
    } else if (milliseconds == 0 ||
               pthread_cond_timedwait(&object->freed, &object->guard, &deadline) == ETIMEDOUT) {
      pthread_mutex_unlock(&object->guard);
      return WAIT_TIMEOUT;
    }
  }
  object->owned = true;
  object->owner = self;
  ++object->count;
  pthread_mutex_unlock(&object->guard);
  return WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  KernelObject* object = Find(handle, ObjectKind::Mutex);
  if (object == nullptr) {
    g_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  pthread_mutex_lock(&object->guard);
  if (!object->owned || !pthread_equal(object->owner, pthread_self())) {
    pthread_mutex_unlock(&object->guard);
    g_lastError = ERROR_NOT_OWNER;
    return FALSE;
  }
  if (--object->count == 0) {
    object->owned = false;
    pthread_cond_signal(&object->freed);
  }
  pthread_mutex_unlock(&object->guard);
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  KernelObject* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto found = g_objects.find(static_cast<KernelObject*>(handle));
    if (found == g_objects.end()) {
      g_lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    object = *found;
    g_objects.erase(found);
  }
  if (object->kind == ObjectKind::File) close(object->fd);
  delete object;
  return TRUE;
}

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  if (address != nullptr || size == 0 || (type & MEM_COMMIT) == 0 || protect != PAGE_READWRITE) {
    g_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Fresh anonymous pages, zeroed as committed pages are on Windows.
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    g_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_tableLock);
  g_virtualBlocks[memory] = size;
  return memory;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto found = g_virtualBlocks.find(address);
    if (found == g_virtualBlocks.end() || type != MEM_RELEASE || size != 0) {
      g_lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    length = found->second;
    g_virtualBlocks.erase(found);
  }
  munmap(address, length);
  return TRUE;
}

HANDLE WINAPI GetProcessHeap(void) { return reinterpret_cast<HANDLE>(kProcessHeap); }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != GetProcessHeap()) return nullptr;
  void* memory = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(bytes == 0 ? 1 : bytes, 1)
                                                 : std::malloc(bytes == 0 ? 1 : bytes);
  return memory;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != GetProcessHeap()) {
    g_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  std::free(memory);
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal (an interrupt held back) does not shorten the pause.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Windows hands the text to an attached debugger and drops it otherwise;
// a Linux process has no such channel, so the text is dropped.
void WINAPI OutputDebugStringA(LPCSTR) {}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  const DWORD error = posix_platform::ChangeConsoleCtrlHandler(handler, add);
  if (error == 0) return TRUE;
  g_lastError = error;
  return FALSE;
}

void WINAPI ExitProcess(UINT exitCode) { posix_platform::EndProcess(exitCode); }
