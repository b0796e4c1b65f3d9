#include "tests/faults/fault_world.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "app/updater.h"
#include "emulator/aspi_manager.h"
#include "emulator/standard_machines.h"
#include "win32/windows_api.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/e2e_support.h"
#include "tests/support/in_process_run.h"

namespace tk930s_test {

namespace {

// Where the product sits on the ASPI side of a 9x machine.
constexpr uint8_t kAspiAdapter = 1;
constexpr uint8_t kAspiTarget = 3;
// More dialogs than any run that ends can show.
constexpr size_t kDialogLimit = 1000;

// An image file of 28,000 bytes with the stamp 03 20 14 00.
std::vector<uint8_t> FileImage() {
  std::vector<uint8_t> image(28000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  const uint8_t stamp[4] = {0x03, 0x20, 0x14, 0x00};
  std::copy(stamp, stamp + 4, image.begin() + 0x1003);
  return image;
}

Flash Padded(const std::vector<uint8_t>& bytes) {
  Flash flash{};
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), flash.size())),
            flash.begin());
  return flash;
}

ApiCounts CallsOf(const emu::Machine& machine) {
  ApiCounts counts{};
  for (size_t i = 0; i < kApiCount; ++i) counts[i] = machine.faults.Calls(static_cast<emu::Api>(i));
  return counts;
}

const emu::KernelObject* ChannelLockOf(const emu::Machine& machine) {
  for (const auto& [handle, object] : machine.handles) {
    if (object.kind == emu::ObjectKind::Mutex) return &object;
  }
  return nullptr;
}

// The channel's lock is the only mutex, and its pass-through transport the
// only owner of an opened drive.
bool HoldsChannelHandles(const emu::Machine& machine) {
  for (const auto& [handle, object] : machine.handles) {
    if (object.kind == emu::ObjectKind::Mutex || object.kind == emu::ObjectKind::Device) return true;
  }
  return false;
}

int LockHolds(emu::Machine& machine) {
  const emu::KernelObject* lock = ChannelLockOf(machine);
  return lock != nullptr ? static_cast<int>(lock->ownerCount) : -1;
}

// Gives back what a run left, so that nothing of one case reaches the next
// (or the leak checker).
void FreeLeftovers(emu::Machine& machine) {
  while (!machine.virtualAllocations.empty()) {
    VirtualFree(reinterpret_cast<LPVOID>(machine.virtualAllocations.begin()->first), 0, MEM_RELEASE);
  }
  while (!machine.heapAllocations.empty()) {
    HeapFree(GetProcessHeap(), 0, reinterpret_cast<LPVOID>(machine.heapAllocations.begin()->first));
  }
  while (!machine.handles.empty()) CloseHandle(reinterpret_cast<HANDLE>(machine.handles.begin()->first));
  while (!machine.modules.empty()) FreeLibrary(reinterpret_cast<HMODULE>(machine.modules.begin()->first));
  while (!machine.registryKeys.empty()) RegCloseKey(reinterpret_cast<HKEY>(machine.registryKeys.begin()->first));
  machine.pendingWork.clear();
}

}  // namespace

emu::BridgeFault CorruptFlashReads() {
  emu::BridgeFault corrupt;
  corrupt.op = emu::BridgeOp::FlashRead;
  corrupt.count = 0;
  corrupt.action = emu::FaultAction::FlipByte;
  corrupt.flipOffset = 0x123;
  return corrupt;
}

emu::ScsiReply ObservedBridge::Execute(emu::ScsiCommand& command) {
  if (arrivals.size() >= kCommandLimit) throw RunawayRun{};
  if (arrivals.empty() && machine != nullptr) callsBeforeFirstCommand = CallsOf(*machine);
  Arrival arrival;
  arrival.op = emu::ClassifyBridgeCommand(command.cdb);
  arrival.flashHoldsImage = arrival.op == emu::BridgeOp::CisWrite && flash == image;
  arrivals.push_back(arrival);
  return Tk930sBridge::Execute(command);
}

Images::Images() {
  const std::vector<uint8_t> file = FileImage();
  filePath_ = dir_.Write("TK930S.bin", file);
  builtIn_ = Padded(tk930s_test::BuiltInFlashImage());
  file_ = Padded(file);
}

ObservedRun RunCase(const Baseline& baseline, const Injection& injection, const Images& images,
                  const Flash& flash, const Cis& cis) {
  emu::Machine machine;
  machine.AddDrive('C', DRIVE_FIXED);
  auto bridge = std::make_shared<ObservedBridge>();
  bridge->machine = &machine;
  bridge->image = images.For(baseline.mode);
  bridge->flash = flash;
  bridge->cis = cis;
  if (baseline.platform == Platform::Win9x) {
    machine.SetWin9x();
    emu::InstallAspiLibrary(machine, machine.systemDirectory + "\\WNASPI32.DLL");
    machine.aspi.completion = emu::AspiCompletion::Pending;
  }
  emu::UsbDrivePlan plan = emu::ProductDrivePlan('E');
  // The scan finds drive letters only under MountedDevices, which a real 9x
  // machine lacks; the 9x cases ask for it so that the ASPI transport runs.
  plan.mountedDevicesValue = true;
  emu::AddUsbOpticalDrive(machine, plan, bridge);
  if (baseline.platform == Platform::Win9x) {
    emu::AddAspiDrive(machine, 'E', bridge, kAspiAdapter, kAspiTarget, 0);
  }

  // The case's own faults come first: the first fault in the plan that
  // covers a command is the one that acts.
  bridge->faultPlan = injection.bridgeFaults;
  if (baseline.flashReadsCorrupt) bridge->faultPlan.push_back(CorruptFlashReads());
  if (injection.apiFault) machine.faults.Fail(injection.api, injection.from, injection.count);
  machine.scriptedMutexWaits = injection.mutexWaits;

  ObservedRun record;
  // Questions other than these two, should one come, are answered IDOK.
  DialogAnswers answers({}, IDOK);
  answers.ForQuestion("confirm", {}, baseline.confirm ? IDYES : IDNO)
      .ForQuestion("failed-retry", injection.retryAnswers)
      .BeforeEach([&machine, &record](const emu::DialogRecord&) {
        if (machine.log.dialogs.size() >= kDialogLimit) throw RunawayRun{};
        record.lockHoldsAtDialogs.push_back(LockHolds(machine));
        record.commandsAtDialogs.push_back(machine.log.commands.size());
      });
  AnswerDialogs(machine, std::move(answers));

  const tk930s_test::InProcessRun run =
      tk930s_test::RunUpdaterInProcess(machine, RunRequest{baseline.mode, images.FilePath()});
  if (run.thrown) {
    try {
      std::rethrow_exception(run.thrown);
    } catch (const RunawayRun&) {
      record.runaway = true;
    }
  } else {
    record.status = static_cast<int>(run.exitStatus);
  }
  record.console = run.console;
  {
    emu::MachineScope scope(machine);
    record.calls = CallsOf(machine);
    // The run ended (with an outcome, or by ending the process), and no
    // lock or opened drive of a channel is left among the machine's handles.
    const bool ended = run.outcome.has_value() || run.endedTheProcess;
    record.channelClosed = ended && !HoldsChannelHandles(machine);
    record.left = machine.Leftovers();
    record.leftDescription = machine.DescribeLeftovers();
    FreeLeftovers(machine);
  }

  record.dialogs = tk930s_test::DialogLinesOf(machine, &record.captionsAndOwnersRight);
  record.commands = std::move(machine.log.commands);
  record.arrivals = std::move(bridge->arrivals);
  record.callsBeforeFirstCommand = bridge->callsBeforeFirstCommand;
  record.pauses = std::move(machine.log.pauses);
  record.flash = bridge->flash;
  record.cis = bridge->cis;
  record.register03CF = bridge->Register(emu::kAccessControlRegister);
  record.registerF7 = bridge->Register(emu::kUpdateFlagRegister);
  record.lateCompletionsIntoFreedMemory = machine.aspi.completionsIntoFreedBlocks;
  return record;
}

}  // namespace tk930s_test
