// The emulated ASPI manager library: its two entry points, reached through
// GetProcAddress, act on the current machine's host adapters.
#include "emulator/aspi_manager.h"

#include <algorithm>
#include <cstring>

#include "emulator/machine.h"
#include "win32/windows_api.h"

namespace emu {

namespace {

// What the manager takes from a request block when it accepts the command.
struct AcceptedCommand {
  SRB_ExecSCSICmd* block = nullptr;
  // Shared ownership keeps the target alive while a queued command waits, even if its adapter lets
  // go of it.
  std::shared_ptr<ScsiTarget> target;
  uint8_t adapter = 0;
  uint8_t targetId = 0;
  uint8_t lun = 0;
  std::vector<uint8_t> cdb;
  DataDir dir = DataDir::None;
  uint32_t dataLength = 0;
  uint8_t* data = nullptr;
  uint8_t senseLength = 0;
  bool notify = false;
  uintptr_t event = 0;
};

// Finds the allocation that starts at or below the address and checks that the range ends within
// it. With 0x100 bytes allocated at 0x1000, 0x40 bytes at 0x10C0 end exactly at 0x1100 and pass;
// at 0x10C1 they do not.
bool InsideAllocation(const std::map<uintptr_t, size_t>& allocations, uintptr_t address,
                      size_t size) {
  auto found = allocations.upper_bound(address);
  if (found == allocations.begin()) return false;
  --found;
  return address + size <= found->first + found->second;
}

bool BlockIsAllocated(const Machine& m, const SRB_ExecSCSICmd* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  return InsideAllocation(m.virtualAllocations, address, sizeof(SRB_ExecSCSICmd)) ||
         InsideAllocation(m.heapAllocations, address, sizeof(SRB_ExecSCSICmd));
}

// Runs the command on its target and writes the outcome into the block, then
// signals the completion event as SetEvent would. A late completion first
// checks that the block is still the caller's memory.
void Complete(Machine& m, const AcceptedCommand& command, bool late) {
  // An immediate completion runs inside the caller's own call, so its block may lie anywhere, on
  // the stack too. A late one needs it in one of the two allocation maps.
  if (late && !BlockIsAllocated(m, command.block)) {
    ++m.aspi.completionsIntoFreedBlocks;
    return;
  }
  ScsiCommand scsi;
  scsi.cdb = command.cdb;
  scsi.dir = command.dir;
  scsi.dataLength = command.dataLength;
  scsi.data = command.data;
  CommandLogEntry entry;
  entry.transport = "aspi";
  entry.adapter = command.adapter;
  entry.target = command.targetId;
  entry.lun = command.lun;
  const ScsiReply reply = m.Deliver(*command.target, entry, scsi);

  SRB_ExecSCSICmd* block = command.block;
  if (!reply.delivered) {
    block->SRB_HaStat = kAspiHaStatSelectionTimeout;
    block->SRB_TargStat = 0;
    block->SRB_Status = SS_ERR;
  } else {
    block->SRB_HaStat = 0;
    block->SRB_TargStat = reply.status;
    if (reply.status != kStatusGood) {
      // Copies no more than the caller asked for, the block has room for and the target returned:
      // 14 bytes asked for and 18 returned give at most 14.
      const size_t n = std::min<size_t>({command.senseLength, sizeof(block->SenseArea),
                                         reply.sense.size()});
      if (n != 0) std::memcpy(block->SenseArea, reply.sense.data(), n);
    }
    // Written after the other result fields and before the event is signalled, so a caller woken
    // by the event finds a finished block.
    block->SRB_Status =
        reply.status == kStatusGood || m.aspi.completesEveryAnsweredCommand ? SS_COMP : SS_ERR;
  }

  if (!command.notify) return;
  // The handle is looked up now, not at submission, because the caller may have closed it in
  // between.
  KernelObject* event = m.FindObject(command.event);
  if (event == nullptr || event->kind != ObjectKind::Event) {
    ++m.aspi.signalsToClosedEvents;
    return;
  }
  event->signalled = true;
}

DWORD ASPI_CALL GetASPI32SupportInfoEntry(void) {
  ApiLock lock;
  Machine& m = Current();
  ++m.aspi.supportInfoCalls;
  // The count has one byte in the result, so 300 adapters are reported as 255.
  const uint32_t count =
      static_cast<uint32_t>(std::min<size_t>(m.aspi.adapters.size(), 0xFF));
  // Clearing the low byte first keeps it for the count: 0x0100 with two adapters gives 0x0102.
  return (m.aspi.supportInfoHigh & ~0xFFu) | count;
}

DWORD ASPI_CALL SendASPI32CommandEntry(void* srb) {
  ApiLock lock;
  Machine& m = Current();
  ++m.aspi.commandsSent;
  auto* block = static_cast<SRB_ExecSCSICmd*>(srb);
  if (block == nullptr) return kAspiInvalidSrb;
  if (block->SRB_Cmd != SC_EXEC_SCSI_CMD) {
    block->SRB_Status = kAspiInvalidSrb;
    return block->SRB_Status;
  }
  if (block->SRB_HaId >= m.aspi.adapters.size()) {
    block->SRB_Status = SS_INVALID_HA;
    return block->SRB_Status;
  }
  const AspiAdapter& adapter = m.aspi.adapters[block->SRB_HaId];
  auto found = adapter.targets.find({block->SRB_Target, block->SRB_Lun});
  if (found == adapter.targets.end() || !found->second || found->second->faults.absent) {
    block->SRB_Status = SS_NO_DEVICE;
    return block->SRB_Status;
  }

  AcceptedCommand command;
  command.block = block;
  command.target = found->second;
  command.adapter = block->SRB_HaId;
  command.targetId = block->SRB_Target;
  command.lun = block->SRB_Lun;
  // The length byte comes from the caller; the cap keeps the copy within CDBByte.
  const size_t cdbLength = std::min<size_t>(block->SRB_CDBLen, sizeof(block->CDBByte));
  command.cdb.assign(block->CDBByte, block->CDBByte + cdbLength);
  // With both flags set, input wins; with neither, the direction stays None.
  if ((block->SRB_Flags & SRB_DIR_IN) != 0) {
    command.dir = DataDir::In;
  } else if ((block->SRB_Flags & SRB_DIR_OUT) != 0) {
    command.dir = DataDir::Out;
  }
  command.dataLength = block->SRB_BufLen;
  command.data = block->SRB_BufPointer;
  command.senseLength = block->SRB_SenseLen;
  command.notify = (block->SRB_Flags & SRB_EVENT_NOTIFY) != 0;
  // With SRB_EVENT_NOTIFY this field carries an event handle; without it, Complete does not look
  // at the value.
  command.event = reinterpret_cast<uintptr_t>(block->SRB_PostProc);

  // Must come before the switch: an immediate completion overwrites it with the final status,
  // which a later store would wipe out.
  block->SRB_Status = SS_PENDING;
  switch (m.aspi.completion) {
    case AspiCompletion::Immediate:
      Complete(m, command, false);
      break;
    case AspiCompletion::Pending: {
      Machine* machine = &m;
      // The command is captured by value because the local one is gone when the work runs.
      m.pendingWork.push_back([machine, command] { Complete(*machine, command, true); });
      break;
    }
    case AspiCompletion::Never: {
      Machine* machine = &m;
      m.aspi.held.push_back([machine, command] { Complete(*machine, command, true); });
      break;
    }
  }
  return block->SRB_Status;
}

void (*AsExport(GetASPI32SupportInfoFn entry))(void) {
  return reinterpret_cast<void (*)(void)>(entry);
}

void (*AsExport(SendASPI32CommandFn entry))(void) {
  return reinterpret_cast<void (*)(void)>(entry);
}

LibraryModel ManagerLibrary(const std::string& path, bool supportInfo, bool sendCommand) {
  LibraryModel library;
  library.path = path;
  if (supportInfo) library.exports["GetASPI32SupportInfo"] = AsExport(&GetASPI32SupportInfoEntry);
  if (sendCommand) library.exports["SendASPI32Command"] = AsExport(&SendASPI32CommandEntry);
  return library;
}

}  // namespace

void InstallAspiLibrary(Machine& machine, const std::string& path) {
  machine.libraries.push_back(
      ManagerLibrary(path, machine.aspi.exportSupportInfo, machine.aspi.exportSendCommand));
}

void PlantLibrary(Machine& machine, const std::string& path) {
  // Both entry points are exported whatever the machine's export flags say.
  LibraryModel library = ManagerLibrary(path, true, true);
  library.planted = true;
  machine.libraries.push_back(std::move(library));
}

void FinishHeldAspiCommands(Machine& machine) {
  while (!machine.aspi.held.empty()) {
    // Taken off the queue before it runs, so work that changes the queue cannot disturb the entry
    // being run.
    auto work = std::move(machine.aspi.held.front());
    machine.aspi.held.pop_front();
    work();
  }
}

}  // namespace emu
