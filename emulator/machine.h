// The emulated machine behind the emulated Windows platform. One object holds
// everything the platform functions read and write: the OS family, drives,
// registry, device tree, SCSI targets, the ASPI manager, kernel objects,
// memory, the dialog box, a virtual clock, a fault plan and a log.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/aspi_manager.h"
#include "emulator/device_tree.h"
#include "emulator/registry.h"
#include "emulator/scsi_target.h"

namespace emu {

enum class OsFamily { NT, Win9x };

// Platform calls whose failure can be injected and whose calls are counted.
enum class Api {
  GetVersionExA,
  CreateFileA,
  DeviceIoControl,
  VirtualAlloc,
  HeapAlloc,
  CreateEventA,
  CreateMutexA,
  WaitForSingleObject,
  ReleaseMutex,
  ResetEvent,
  LoadLibraryExA,
  GetProcAddress,
  GetSystemDirectoryA,
  RegOpenKeyExA,
  RegQueryValueExA,
  RegEnumKeyExA,
  CM_Locate_DevNodeA,
  CM_Get_Child,
  CM_Get_Sibling,
  CM_Get_Parent,
  CM_Get_Device_IDA,
  CM_Get_DevNode_Registry_PropertyA,
  GetDriveTypeA,
  MessageBoxW,
  Sleep,
  WriteConsoleW,
  Count
};

const char* ToString(Api api);

class ApiFaults {
 public:
  // Calls nth (1-based) to nth + count - 1 of api fail.
  void Fail(Api api, uint64_t nth, uint64_t count = 1);
  void FailAlways(Api api);
  void Clear();
  // Counts one call of api; true when this call must fail.
  bool Check(Api api);
  uint64_t Calls(Api api) const;

 private:
  struct Window {
    uint64_t from;
    uint64_t count;  // 0: for ever
  };
  std::map<Api, std::vector<Window>> windows_;
  std::map<Api, uint64_t> calls_;
};

struct CommandLogEntry {
  std::string transport;  // "pass-through", "pass-through-direct" or "aspi"
  char drive = 0;         // pass-through: the drive letter
  uint8_t adapter = 0;    // ASPI address
  uint8_t target = 0;
  uint8_t lun = 0;
  std::vector<uint8_t> cdb;  // as the target received it
  DataDir dir = DataDir::None;
  uint32_t dataLength = 0;
  std::vector<uint8_t> dataOut;  // the data sent, for DataDir::Out
  uint32_t timeoutSeconds = 0;   // pass-through: TimeOutValue of the request
  ScsiReply reply;
};

struct DialogRecord {
  std::string text;  // the characters passed, as UTF-8
  std::string caption;
  uint32_t flags = 0;
  bool hadOwner = false;
  int answer = 0;
};

struct Log {
  std::vector<CommandLogEntry> commands;
  std::vector<std::string> debugOutput;
  std::vector<uint32_t> pauses;  // Sleep arguments, in order
  std::vector<DialogRecord> dialogs;
  std::vector<std::string> consoleText;  // what WriteConsoleW was given, as UTF-8
};

enum class ObjectKind { Device, Event, Mutex, File, Thread };

struct KernelObject {
  ObjectKind kind = ObjectKind::Device;
  char drive = 0;  // Device: the drive letter it was opened for
  uint32_t access = 0;  // Device: the access rights it was opened with
  int fd = -1;          // File: the host file it reads
  // Event
  bool manualReset = false;
  bool signalled = false;
  // Mutex (its owner is not kept: each run of the program takes only its own)
  uint32_t ownerCount = 0;
  uint64_t timesTaken = 0;
  uint64_t timesGivenBack = 0;
  // Thread: a host thread, joined by the first wait on it
  std::shared_ptr<std::thread> thread;
};

struct DriveEntry {
  uint32_t type = 0;  // DRIVE_* value
  std::shared_ptr<ScsiTarget> target;  // behind \\.\X: (pass-through)
};

// A file that LoadLibraryExA can load.
struct LibraryModel {
  std::string path;  // full path, compared without case
  std::map<std::string, void (*)(void)> exports;
  bool planted = false;  // must never be loaded by the updater
  uint64_t loads = 0;
};

struct LoadedModule {
  size_t library = 0;  // index into Machine::libraries
  uint32_t refCount = 0;
};

struct Outstanding {
  size_t handles = 0;
  size_t virtualAllocations = 0;
  size_t heapAllocations = 0;
  size_t registryKeys = 0;
  size_t modules = 0;
  bool None() const {
    return handles == 0 && virtualAllocations == 0 && heapAllocations == 0 &&
           registryKeys == 0 && modules == 0;
  }
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Operating system
  OsFamily os = OsFamily::NT;
  uint32_t majorVersion = 10;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 19045;
  std::string systemDirectory = "C:\\Windows\\system32";
  std::string applicationDirectory = "C:\\Tools";
  std::string currentDirectory = "C:\\Users\\user\\Downloads";
  void SetWin9x();  // Windows 98 SE: platform 1, C:\WINDOWS\SYSTEM
  // The user's interface language (a language identifier), which
  // GetUserDefaultUILanguage answers: Japanese unless a test or machine
  // file says otherwise.
  uint16_t uiLanguage = 0x0411;
  // Whether the process's standard error is a console window (else a file or
  // a pipe), and the console's output code page.
  bool standardErrorIsConsole = false;
  uint32_t consoleOutputCodePage = 932;

  // Drives A: to Z:
  std::map<char, DriveEntry> drives;
  void AddDrive(char letter, uint32_t type, std::shared_ptr<ScsiTarget> target = nullptr);

  Registry registry;
  DeviceTree devices;
  AspiManager aspi;
  std::vector<LibraryModel> libraries;

  ApiFaults faults;
  // Results forced on the next waits for a mutex (WAIT_FAILED, WAIT_ABANDONED).
  std::deque<uint32_t> scriptedMutexWaits;

  // Dialogs: answers are taken from scriptedAnswers first, then from the
  // responder; without either, OK boxes answer IDOK and questions IDNO.
  std::deque<int> scriptedAnswers;
  std::function<int(const DialogRecord&)> dialogResponder;

  // When set, ExitProcess calls it instead of ending the process (tests end
  // the run by throwing from it).
  std::function<void(uint32_t exitCode)> exitProcess;

  // Virtual clock, in milliseconds.
  uint64_t clockMs = 0;
  // The time a device took for a command (the bridge's flash work): added
  // to the virtual clock, or, when this is set, handed to it instead (the
  // USB device program waits it out in real time).
  std::function<void(uint64_t microseconds)> deviceWait;
  void SpendDeviceTime(uint64_t microseconds);

  Log log;

  // Kernel objects and memory (managed by the platform functions).
  std::map<uintptr_t, KernelObject> handles;
  std::map<uintptr_t, size_t> virtualAllocations;
  std::map<uintptr_t, size_t> heapAllocations;
  std::map<uintptr_t, RegKey*> registryKeys;
  std::map<uintptr_t, LoadedModule> modules;
  // Work that completes later (pending ASPI commands); run when the process
  // waits on an event that is not signalled.
  std::deque<std::function<void()>> pendingWork;

  uintptr_t NewHandleValue();
  KernelObject* FindObject(uintptr_t handle);
  Outstanding Leftovers() const;
  bool NothingOutstanding() const { return Leftovers().None(); }
  std::string DescribeLeftovers() const;

  // Hands one command to a target, applying its faults, and logs it.
  ScsiReply Deliver(ScsiTarget& target, CommandLogEntry entry, ScsiCommand& command);

  // Held by every emulated Windows call while it runs (ApiLock), so that the
  // threads of one program see each call whole.
  std::recursive_mutex apiMutex;

 private:
  uintptr_t nextHandle_ = 0x1000;
  // Device time not yet a whole millisecond of the virtual clock.
  uint64_t deviceUsPending_ = 0;
};

// The machine the platform functions act on: the one a MachineScope of this
// thread installed, else the process's (SetProcessMachine), else an empty NT
// machine. Tests run one machine per thread; the emulated program gives its
// machine to the whole process.
Machine& Current();

// Makes machine the current one of every thread without a scope of its own,
// for the life of the process.
void SetProcessMachine(Machine& machine);

// The current machine's lock, held from construction to destruction (or
// while Unlock has given it back): every emulated Windows function takes it
// first. It is re-entrant, for the calls that call others.
class ApiLock {
 public:
  ApiLock();
  ApiLock(const ApiLock&) = delete;
  ApiLock& operator=(const ApiLock&) = delete;
  // For a wait on another thread, which must be able to make its own calls.
  void Unlock() { lock_.unlock(); }
  void Relock() { lock_.lock(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// The last error of the calling thread, as Windows keeps one per thread.
uint32_t& LastError();

// Installs a machine for this thread while it lives.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace emu
