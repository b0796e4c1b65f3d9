/*
 * Keeps the state that the emulated Windows calls work on and decides which machine a call sees. A
 * call finds its machine through Current, which prefers the one a MachineScope set for the thread,
 * then the process-wide one, then an empty one; ApiLock holds that machine's mutex. SCSI commands
 * pass through Deliver, which runs them on the target, charges the time the target reports and
 * logs command and reply. ApiFaults counts calls per function and tells which of them should fail.
 */
#include "emulator/machine.h"

#include <atomic>
#include <sstream>

namespace emu {

const char* ToString(Api api) {
  // Must follow the order of the Api enumerators; the assertion below checks the number of names,
  // not their order.
  static const char* const names[] = {
      "GetVersionExA",      "CreateFileA",        "DeviceIoControl",
      "VirtualAlloc",       "HeapAlloc",          "CreateEventA",
      "CreateMutexA",       "WaitForSingleObject", "ReleaseMutex",
      "ResetEvent",         "LoadLibraryExA",     "GetProcAddress",
      "GetSystemDirectoryA", "RegOpenKeyExA",     "RegQueryValueExA",
      "RegEnumKeyExA",      "CM_Locate_DevNodeA", "CM_Get_Child",
      "CM_Get_Sibling",     "CM_Get_Parent",      "CM_Get_Device_IDA",
      "CM_Get_DevNode_Registry_PropertyA",        "GetDriveTypeA",
      "MessageBoxW",        "Sleep",              "WriteConsoleW",
  };
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Api::Count),
                "one name per Api");
  const size_t index = static_cast<size_t>(api);
  return index < static_cast<size_t>(Api::Count) ? names[index] : "?";
}

void ApiFaults::Fail(Api api, uint64_t nth, uint64_t count) {
  // In a Window, count 0 means without end, as FailAlways uses it, so a count of 0 given here
  // becomes 1.
  windows_[api].push_back(Window{nth, count == 0 ? 1 : count});
}

void ApiFaults::FailAlways(Api api) { windows_[api].push_back(Window{1, 0}); }

// The call counters stay, so a window added later still counts from the first call.
void ApiFaults::Clear() { windows_.clear(); }

bool ApiFaults::Check(Api api) {
  // Counted even when no fault is planned. Fail(api, 3, 2) makes calls 3 and 4 fail.
  const uint64_t call = ++calls_[api];
  auto found = windows_.find(api);
  if (found == windows_.end()) return false;
  for (const Window& w : found->second) {
    // Subtracted, not added: from + count may not fit.
    if (call >= w.from && (w.count == 0 || call - w.from < w.count)) return true;
  }
  return false;
}

uint64_t ApiFaults::Calls(Api api) const {
  auto found = calls_.find(api);
  return found == calls_.end() ? 0 : found->second;
}

Machine::Machine() = default;
Machine::~Machine() = default;

void Machine::SetWin9x() {
  os = OsFamily::Win9x;
  majorVersion = 4;
  minorVersion = 10;
  buildNumber = 2222;
  systemDirectory = "C:\\WINDOWS\\SYSTEM";
  applicationDirectory = "C:\\TOOLS";
  currentDirectory = "C:\\WINDOWS\\DESKTOP";
}

void Machine::AddDrive(char letter, uint32_t type, std::shared_ptr<ScsiTarget> target) {
  drives[letter] = DriveEntry{type, std::move(target)};
}

uintptr_t Machine::NewHandleValue() {
  const uintptr_t value = nextHandle_;
  nextHandle_ += 4;
  return value;
}

KernelObject* Machine::FindObject(uintptr_t handle) {
  auto found = handles.find(handle);
  return found == handles.end() ? nullptr : &found->second;
}

Outstanding Machine::Leftovers() const {
  Outstanding out;
  out.handles = handles.size();
  out.virtualAllocations = virtualAllocations.size();
  out.heapAllocations = heapAllocations.size();
  out.registryKeys = registryKeys.size();
  size_t loaded = 0;
  for (const auto& module : modules) loaded += module.second.refCount > 0 ? 1 : 0;
  out.modules = loaded;
  return out;
}

std::string Machine::DescribeLeftovers() const {
  const Outstanding out = Leftovers();
  std::ostringstream text;
  text << out.handles << " handles, " << out.virtualAllocations << " virtual allocations, "
       << out.heapAllocations << " heap allocations, " << out.registryKeys
       << " registry keys, " << out.modules << " modules";
  return text.str();
}

ScsiReply Machine::Deliver(ScsiTarget& target, CommandLogEntry entry, ScsiCommand& command) {
  entry.cdb = command.cdb;
  entry.dir = command.dir;
  entry.dataLength = command.dataLength;
  // Copied before the target runs, so the log shows the data as sent.
  if (command.dir == DataDir::Out && command.data != nullptr) {
    entry.dataOut.assign(command.data, command.data + command.dataLength);
  }
  ScsiReply reply = target.Deliver(command);
  const uint64_t busyUs = target.TakeBusyUs();
  if (busyUs > 0) SpendDeviceTime(busyUs);
  entry.reply = reply;
  log.commands.push_back(std::move(entry));
  return reply;
}

void Machine::SpendDeviceTime(uint64_t microseconds) {
  if (deviceWait) {
    deviceWait(microseconds);
    return;
  }
  // Whole milliseconds go to the clock and the rest is carried: 1500 microseconds twice adds 1 ms,
  // then 2 ms.
  deviceUsPending_ += microseconds;
  clockMs += deviceUsPending_ / 1000;
  deviceUsPending_ %= 1000;
}

namespace {
thread_local Machine* g_current = nullptr;
std::atomic<Machine*> g_processMachine{nullptr};

Machine& EmptyMachine() {
  static Machine* empty = new Machine();  // never destroyed: usable at exit
  return *empty;
}
}  // namespace

Machine& Current() {
  if (g_current != nullptr) return *g_current;
  Machine* process = g_processMachine.load();
  return process != nullptr ? *process : EmptyMachine();
}

void SetProcessMachine(Machine& machine) { g_processMachine.store(&machine); }

// Locks the machine current at construction; a later MachineScope does not change which mutex is
// held.
ApiLock::ApiLock() : lock_(Current().apiMutex) {}

uint32_t& LastError() {
  // Kept per thread, as Windows does, and not per machine.
  thread_local uint32_t error = 0;
  return error;
}

// Scopes nest: each restores the machine it found, so they must end in reverse order on the thread
// that made them.
MachineScope::MachineScope(Machine& machine) : previous_(g_current) { g_current = &machine; }

MachineScope::~MachineScope() { g_current = previous_; }

}  // namespace emu
