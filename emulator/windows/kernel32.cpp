// kernel32 over the emulated machine: versions, devices, memory, kernel
// objects, libraries, drives, the clock and debugger output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/machine.h"
#include "emulator/windows/host_file.h"
#include "win32/windows_api.h"

using emu::Api;
using emu::Current;
using emu::KernelObject;
using emu::Machine;
using emu::ObjectKind;

namespace {

uintptr_t Key(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

HANDLE AsHandle(uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A handle of another kind counts as unknown, so SetEvent on a mutex fails with
// ERROR_INVALID_HANDLE. The pointer refers to the machine's own object and must not be used once
// the handle is closed.
KernelObject* Lookup(Machine& m, HANDLE handle, ObjectKind kind) {
  KernelObject* object = m.FindObject(Key(handle));
  return object != nullptr && object->kind == kind ? object : nullptr;
}

// "\\.\X:" names drive X; anything else names no device the updater opens.
char DriveOfDevicePath(const char* path) {
  // Six characters exactly: four of prefix, the letter at index 4 and the colon at index 5.
  // "\\.\d:" gives 'D', while "\\.\d:\" has seven and gives 0.
  if (path == nullptr || std::strlen(path) != 6) return 0;
  if (std::strncmp(path, "\\\\.\\", 4) != 0 || path[5] != ':') return 0;
  // toupper is undefined for negative values, hence the step through unsigned char before a plain
  // char is passed to it.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

HANDLE AddObject(Machine& m, const KernelObject& object) {
  const uintptr_t handle = m.NewHandleValue();
  m.handles[handle] = object;
  return AsHandle(handle);
}

// A path that names no drive device is a file of the host, opened for
// reading only. O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer; a directory is refused, as Windows refuses one without
// FILE_FLAG_BACKUP_SEMANTICS.
HANDLE OpenHostFile(Machine& m, LPCSTR name, DWORD access, DWORD disposition) {
  DWORD error = 0;
  const int fd = host_files::OpenFileForReading(name, access, disposition, &error);
  if (fd < 0) {
    emu::LastError() = error;
    return INVALID_HANDLE_VALUE;
  }
  // From here the handle owns the descriptor; CloseHandle closes it.
  KernelObject object;
  object.kind = ObjectKind::File;
  object.fd = fd;
  object.access = access;
  return AddObject(m, object);
}

// "C:\" and "x.dll" give "C:\x.dll" without a second backslash; an empty directory gives the bare
// name.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

}  // namespace

// The caller must fill in dwOSVersionInfoSize first. Only the fields of the plain structure are
// written, so in the extended form the additional ones keep what the caller put there.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::GetVersionExA)) {
    emu::LastError() = ERROR_GEN_FAILURE;
    return FALSE;
  }
  // Windows accepts the plain structure and the extended one (156 bytes).
  if (info == nullptr ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != 156)) {
    emu::LastError() = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  info->dwMajorVersion = m.majorVersion;
  info->dwMinorVersion = m.minorVersion;
  info->dwBuildNumber = m.buildNumber;
  info->dwPlatformId =
      m.os == emu::OsFamily::NT ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD, HANDLE) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::CreateFileA)) {
    emu::LastError() = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  const char letter = DriveOfDevicePath(name);
  // Names that begin with the device prefix must not reach the host's file system. One that names
  // no drive, such as "\\.\PhysicalDrive0", goes on with letter 0 and ends as
  // ERROR_FILE_NOT_FOUND, and so does a null name.
  if (letter == 0 && name != nullptr && std::strncmp(name, "\\\\.\\", 4) != 0) {
    return OpenHostFile(m, name, access, disposition);
  }
  auto drive = m.drives.find(letter);
  // A drive without a target, or with one marked absent, answers just like a letter the machine
  // does not have.
  if (letter == 0 || drive == m.drives.end() || !drive->second.target ||
      drive->second.target->faults.absent) {
    emu::LastError() = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  // Checked after the lookup, so a missing drive is reported as ERROR_FILE_NOT_FOUND even when
  // these arguments are wrong too.
  if (disposition != OPEN_EXISTING || access == 0) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  (void)share;
  KernelObject object;
  object.kind = ObjectKind::Device;
  object.drive = letter;
  object.access = access;
  return AddObject(m, object);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  emu::ApiLock lock;
  Machine& m = Current();
  auto found = m.handles.find(Key(handle));
  if (found == m.handles.end()) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (found->second.kind == ObjectKind::File) close(found->second.fd);
  // A thread goes on after its handle is closed.
  if (found->second.kind == ObjectKind::Thread && found->second.thread->joinable()) {
    // Destroying a std::thread that is still joinable ends the process through std::terminate, so
    // the detach has to come before the erase, which may drop the last reference. A thread that
    // was already waited for is no longer joinable and skips this.
    found->second.thread->detach();
  }
  m.handles.erase(found);
  return TRUE;
}

// A host file answers from fstat: a regular file is a disk file; a drive
// device is one too.
DWORD WINAPI GetFileType(HANDLE file) {
  emu::ApiLock lock;
  Machine& m = Current();
  const KernelObject* object = m.FindObject(Key(file));
  if (object == nullptr || (object->kind != ObjectKind::File && object->kind != ObjectKind::Device)) {
    // FILE_TYPE_UNKNOWN can also be the honest answer for a valid file; the last error set here is
    // what marks a refused handle.
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FILE_TYPE_UNKNOWN;
  }
  if (object->kind == ObjectKind::Device) return FILE_TYPE_DISK;
  return host_files::FileTypeOf(object->fd);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  emu::ApiLock lock;
  Machine& m = Current();
  // Cleared before any check, so that a refused call reports zero bytes and not a stale count.
  if (read != nullptr) *read = 0;
  const KernelObject* object = m.FindObject(Key(file));
  if (object == nullptr || object->kind != ObjectKind::File) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (buffer == nullptr || read == nullptr || overlapped != nullptr) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  DWORD error = 0;
  // Reaching the end of the file is a success with a short count. After a read error *read still
  // holds the bytes that arrived before it.
  if (host_files::ReadUpTo(object->fd, buffer, toRead, read, &error)) return TRUE;
  emu::LastError() = error;
  return FALSE;
}

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::VirtualAlloc)) {
    emu::LastError() = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // One form alone is served: new, committed, read-write memory at an address of the machine's
  // choosing. Reserving without committing is refused.
  if (address != nullptr || size == 0 || (type & MEM_COMMIT) == 0 || protect != PAGE_READWRITE) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const size_t page = 4096;
  // Rounds up to whole pages, since aligned_alloc wants a multiple of the alignment: 5000 bytes
  // become 9095 / 4096 = 2 pages, 8192 bytes.
  const size_t rounded = (size + page - 1) / page * page;
  void* memory = std::aligned_alloc(page, rounded);
  if (memory == nullptr) {
    emu::LastError() = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  std::memset(memory, 0, rounded);  // committed pages start zeroed
  // The table keeps the size asked for, not the rounded one. VirtualFree accepts only addresses
  // found here.
  m.virtualAllocations[reinterpret_cast<uintptr_t>(memory)] = size;
  return memory;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  emu::ApiLock lock;
  Machine& m = Current();
  auto found = m.virtualAllocations.find(reinterpret_cast<uintptr_t>(address));
  // Only a whole allocation can be released, by its start address and with size 0. An address that
  // is not in the table, including one already released, is refused before it can reach std::free.
  if (found == m.virtualAllocations.end() || type != MEM_RELEASE || size != 0) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  m.virtualAllocations.erase(found);
  std::free(address);
  return TRUE;
}

// A fixed marker that is compared and never dereferenced; HeapAlloc and HeapFree accept no other
// heap.
HANDLE WINAPI GetProcessHeap(void) { return AsHandle(0x00140000); }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  emu::ApiLock lock;
  Machine& m = Current();
  // A failed HeapAlloc returns null and leaves the last error alone, as on Windows; callers cannot
  // learn the reason from GetLastError.
  if (heap != GetProcessHeap() || m.faults.Check(Api::HeapAlloc)) return nullptr;
  // The program is a 32-bit one: 2 GiB or more never fit its address space.
  if (bytes >= 0x80000000u) return nullptr;
  // malloc(0) may return null, which would look like a failure; one byte gives an empty request a
  // real pointer that HeapFree can take back.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) return nullptr;
  if ((flags & HEAP_ZERO_MEMORY) != 0) std::memset(memory, 0, bytes);
  m.heapAllocations[reinterpret_cast<uintptr_t>(memory)] = bytes;
  return memory;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (memory == nullptr) return TRUE;
  // The heap is compared first, so a call with the wrong heap leaves the table entry in place and
  // the block can still be freed properly.
  if (heap != GetProcessHeap() || m.heapAllocations.erase(reinterpret_cast<uintptr_t>(memory)) == 0) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  std::free(memory);
  return TRUE;
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  emu::ApiLock lock;
  Current().log.debugOutput.emplace_back(text != nullptr ? text : "");
}

// The name is ignored, so two events created with the same name are separate objects.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::CreateEventA)) {
    emu::LastError() = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  KernelObject object;
  object.kind = ObjectKind::Event;
  object.manualReset = manualReset != FALSE;
  object.signalled = initialState != FALSE;
  const uintptr_t handle = m.NewHandleValue();
  m.handles[handle] = object;
  return AsHandle(handle);
}

BOOL WINAPI SetEvent(HANDLE event) {
  emu::ApiLock lock;
  Machine& m = Current();
  KernelObject* object = Lookup(m, event, ObjectKind::Event);
  if (object == nullptr) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // Only the flag changes and no thread is woken; WaitForSingleObject looks at the flag when it is
  // called and after each piece of pending work.
  object->signalled = true;
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  emu::ApiLock lock;
  Machine& m = Current();
  KernelObject* object = Lookup(m, event, ObjectKind::Event);
  // The fault check stands first so that it runs for a bad handle as well.
  if (m.faults.Check(Api::ResetEvent) || object == nullptr) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  object->signalled = false;
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::CreateMutexA)) {
    emu::LastError() = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  KernelObject object;
  object.kind = ObjectKind::Mutex;
  // Initial ownership counts as a first take, so it needs a ReleaseMutex of its own like any
  // granted wait.
  if (initialOwner) {
    object.ownerCount = 1;
    object.timesTaken = 1;
  }
  const uintptr_t handle = m.NewHandleValue();
  m.handles[handle] = object;
  return AsHandle(handle);
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  emu::ApiLock lock;
  Machine& m = Current();
  KernelObject* object = Lookup(m, mutex, ObjectKind::Mutex);
  if (m.faults.Check(Api::ReleaseMutex)) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (object == nullptr) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // Ownership is a count with no thread recorded. Two takes and one release leave ownerCount 1,
  // timesTaken 2 and timesGivenBack 1; a release at zero is refused and changes no count.
  if (object->ownerCount == 0) {
    emu::LastError() = ERROR_NOT_OWNER;
    return FALSE;
  }
  --object->ownerCount;
  ++object->timesGivenBack;
  return TRUE;
}

// Each kind of object has its own rule. A mutex is granted at once unless a result is scripted, an
// event runs queued work until it is signalled, and a thread is really joined. The timeout matters
// only for events, where it passes on the machine's clock without a real delay.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::WaitForSingleObject)) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  KernelObject* object = m.FindObject(Key(handle));
  if (object == nullptr) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  switch (object->kind) {
    case ObjectKind::Mutex: {
      // Scripted results form one queue for all mutexes, and each mutex wait uses up one entry.
      // With the queue empty the wait is granted, even when the mutex is already held.
      if (!m.scriptedMutexWaits.empty()) {
        const DWORD forced = m.scriptedMutexWaits.front();
        m.scriptedMutexWaits.pop_front();
        if (forced == WAIT_FAILED) {
          emu::LastError() = ERROR_INVALID_HANDLE;
          return WAIT_FAILED;
        }
        if (forced == WAIT_ABANDONED) {
          // An abandoned mutex is granted to the waiter all the same.
          ++object->ownerCount;
          ++object->timesTaken;
          return WAIT_ABANDONED;
        }
        // Any other forced result but WAIT_OBJECT_0 (a timeout) grants nothing.
        if (forced != WAIT_OBJECT_0) return forced;
      }
      ++object->ownerCount;
      ++object->timesTaken;
      return WAIT_OBJECT_0;
    }
    case ObjectKind::Event: {
      // Work that completes later (a pending ASPI command) completes now,
      // as another thread would while this one waits.
      while (!object->signalled && !m.pendingWork.empty()) {
        // Taken off the queue before it runs, so that work which queues more work or waits on an
        // event itself does not meet the same item again. If the second of three items signals the
        // event, the third stays queued.
        auto work = std::move(m.pendingWork.front());
        m.pendingWork.pop_front();
        work();
        // The work may have closed this handle or changed the table, so the earlier pointer cannot
        // be trusted and the object is looked up again.
        object = m.FindObject(Key(handle));
        if (object == nullptr) return WAIT_FAILED;
      }
      if (object->signalled) {
        // An auto-reset event satisfies one wait and is then down again; a manual-reset event
        // stays up until ResetEvent.
        if (!object->manualReset) object->signalled = false;
        return WAIT_OBJECT_0;
      }
      // With the queue empty nothing in this loop can raise the flag any more, so the process
      // stops with a message instead of hanging.
      if (milliseconds == INFINITE) {
        std::fprintf(stderr,
                     "emulated machine: endless wait on an event that nothing will signal\n");
        std::abort();
      }
      // A wait of 500 ms returns immediately with the machine's clock 500 further on.
      m.clockMs += milliseconds;
      return WAIT_TIMEOUT;
    }
    case ObjectKind::Thread: {
      // The thread's own calls take the lock: it is given back while this
      // one waits for the thread to end.
      std::shared_ptr<std::thread> thread = object->thread;
      // The thread is held through a copied pointer because the handle table may change while the
      // lock is given back; object is not read after the join. Once joined, the thread is no
      // longer joinable, so a later wait returns at once.
      if (thread != nullptr && thread->joinable()) {
        lock.Unlock();
        thread->join();
        lock.Relock();
      }
      return WAIT_OBJECT_0;
    }
    case ObjectKind::Device:
    case ObjectKind::File:
      break;
  }
  // Device and file handles count as signalled.
  return WAIT_OBJECT_0;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD id) {
  emu::ApiLock lock;
  Machine& m = Current();
  // No creation flag is supported, a suspended start included: the thread runs from the moment it
  // is created.
  if (start == nullptr || flags != 0) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  KernelObject object;
  object.kind = ObjectKind::Thread;
  // The new thread runs on this thread's machine.
  Machine* machine = &m;
  // The thread may start before its handle is in the table, but its first call that takes the API
  // lock waits until this function lets go. The machine is captured by pointer, so it must outlive
  // the thread, even one whose handle was closed.
  object.thread = std::make_shared<std::thread>([machine, start, parameter] {
    emu::MachineScope scope(*machine);
    (void)start(parameter);
  });
  const HANDLE handle = AddObject(m, object);
  // The id is the handle's value cut to 32 bits, not the host's thread id.
  if (id != nullptr) *id = static_cast<DWORD>(Key(handle));
  return handle;
}

// Libraries are found in the machine's own list by path, without regard to letter case; the host's
// files are not consulted. A name with a backslash is taken as the whole path and is not searched
// for.
HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE file, DWORD) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::LoadLibraryExA) || name == nullptr) {
    emu::LastError() = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // The file handle is reserved and must be NULL.
  if (file != nullptr) {
    emu::LastError() = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const std::string wanted = name;
  std::vector<std::string> candidates;
  if (wanted.find('\\') != std::string::npos) {
    candidates.push_back(wanted);
  } else if (m.os == emu::OsFamily::Win9x) {
    // Windows 9x: application directory, current directory, system directory.
    candidates = {Join(m.applicationDirectory, wanted), Join(m.currentDirectory, wanted),
                  Join(m.systemDirectory, wanted)};
  } else {
    // Safe search order: the current directory comes after the system one.
    candidates = {Join(m.applicationDirectory, wanted), Join(m.systemDirectory, wanted),
                  Join(m.currentDirectory, wanted)};
  }
  // Directories form the outer loop, so a library in an earlier directory wins whatever its place
  // in m.libraries.
  for (const std::string& path : candidates) {
    for (size_t i = 0; i < m.libraries.size(); ++i) {
      if (!emu::EqualsNoCase(m.libraries[i].path, path)) continue;
      ++m.libraries[i].loads;
      // The handle follows from the library's index: index 0 gives 0x10000000 and index 2 gives
      // 0x10020000. Loading a library again therefore returns the same handle and raises its
      // refCount, while loads goes on counting through every release.
      const uintptr_t module = 0x10000000u + i * 0x10000u;
      emu::LoadedModule& loaded = m.modules[module];
      loaded.library = i;
      ++loaded.refCount;
      return reinterpret_cast<HMODULE>(module);
    }
  }
  emu::LastError() = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  emu::ApiLock lock;
  Machine& m = Current();
  auto loaded = m.modules.find(reinterpret_cast<uintptr_t>(module));
  if (m.faults.Check(Api::GetProcAddress) || loaded == m.modules.end() ||
      loaded->second.refCount == 0 || name == nullptr) {
    emu::LastError() = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  const emu::LibraryModel& library = m.libraries[loaded->second.library];
  auto entry = library.exports.find(name);
  // An export listed with a null address is reported as missing, the same as one not listed.
  if (entry == library.exports.end() || entry->second == nullptr) {
    emu::LastError() = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(entry->second);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  emu::ApiLock lock;
  Machine& m = Current();
  auto loaded = m.modules.find(reinterpret_cast<uintptr_t>(module));
  if (loaded == m.modules.end() || loaded->second.refCount == 0) {
    emu::LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // Two loads need two releases. The last one removes the entry, after which GetProcAddress
  // refuses the handle until the library is loaded again.
  if (--loaded->second.refCount == 0) m.modules.erase(loaded);
  return TRUE;
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::GetSystemDirectoryA)) {
    emu::LastError() = ERROR_GEN_FAILURE;
    return 0;
  }
  const std::string& dir = m.systemDirectory;
  // The result counts the terminator only when the buffer is too small. For "C:\WINDOWS\SYSTEM",
  // 17 characters, a buffer of 17 gets 18 back and stays untouched; a buffer of 18 is filled and
  // the result is 17.
  if (buffer == nullptr || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

UINT WINAPI GetDriveTypeA(LPCSTR rootPath) {
  emu::ApiLock lock;
  Machine& m = Current();
  if (m.faults.Check(Api::GetDriveTypeA)) return DRIVE_UNKNOWN;
  // Only the form "X:\" is accepted, in either letter case; "C:" without the backslash answers
  // DRIVE_NO_ROOT_DIR, like a drive that does not exist.
  if (rootPath == nullptr || std::strlen(rootPath) != 3 || rootPath[1] != ':' ||
      rootPath[2] != '\\') {
    return DRIVE_NO_ROOT_DIR;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rootPath[0])));
  auto drive = m.drives.find(letter);
  return drive == m.drives.end() ? DRIVE_NO_ROOT_DIR : drive->second.type;
}

void WINAPI Sleep(DWORD milliseconds) {
  emu::ApiLock lock;
  Machine& m = Current();
  // Sleep has no way to report a failure, so the result is dropped.
  m.faults.Check(Api::Sleep);
  // The host does not really pause: the length is logged and the clock moves on by it. Pending
  // work is not run here, only in an event wait.
  m.log.pauses.push_back(milliseconds);
  m.clockMs += milliseconds;
}

// The kernel32 functions above write this value only on a failing path, so after a success it
// still holds an older error.
DWORD WINAPI GetLastError(void) { return emu::LastError(); }

LANGID WINAPI GetUserDefaultUILanguage(void) { return Current().uiLanguage; }

// Lets a caller clear the value before a call such as GetFileType, whose result alone does not
// tell failure from a valid answer.
void WINAPI SetLastError(DWORD error) { emu::LastError() = error; }
