/*
 * Predicts the console text, dialogs, commands and leftovers of one updater run under an injected
 * fault, without running the updater. Predict plays the procedure through a Model: Scan first,
 * then Work, which opens the channel, calls UpdateProduct and sets the registers back, while
 * commands pass from Command through Transport to Bridge. Platform calls are counted by kind and
 * bridge commands by operation, so a step added, dropped or skipped here moves the fault to
 * another place in the run. ScanCallsOf takes the call counts of the drive search from clean runs,
 * and OpLine words a logged command the way the model words its own.
 */
#include "tests/faults/fault_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "platform/windows_api.h"

namespace faults {

namespace {

using emu::Api;
using emu::BridgeOp;

constexpr uint32_t kChunk = 4096;
constexpr uint32_t kFlashBytes = emu::kBridgeFlashSize;
// The four version bytes lie in the second chunk (0x1000 to 0x1FFF), so blanking the first chunk
// leaves them as they were.
constexpr uint32_t kVersionOffset = 0x1003;
constexpr uint32_t kPauseMs = 2000;
constexpr int kPasses = 4;
constexpr int kCisBackupReads = 4;
// Only this many leading bytes of the flash are compared with the image when deciding whether the
// latest version is complete; what follows them does not count.
constexpr uint32_t kBuiltInLength = 27319;
constexpr uint8_t kLatest[4] = {0x03, 0x20, 0x13, 0x03};
// Compared at offset 2 of the CIS block, six bytes without a terminator.
constexpr uint8_t kSignature[6] = {'V', 'D', '3', 'C', 'I', 'S'};
constexpr char kFileLines[] = "FW size=28000 Bytes\nTavik FW (BIN FILE):\n VER : 3.20.14.0\n";
constexpr char kIncomplete[] = "The flash does not hold the complete firmware of this version.\n";

// Keeps the low 16 bits only. Register values use it too and drop the first two digits: 0x02 gives
// "0002" and then "02".
std::string Hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

std::string Version(const uint8_t* bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%x.%x.%x.%x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// Runs from just above 50 to 100 within one loop over the flash: with half the flash remaining it
// gives 100 - 25 = 75, with nothing remaining 100. The writing loop and the reading loop each go
// through the same range.
std::string Progress(uint32_t remaining) {
  return "P:" + std::to_string(100 - remaining * 50 / kFlashBytes) + "\r";
}

// Occurrences count from 1, and a count of 0 means without end. Occurrence 3 with count 2 covers
// the 3rd and 4th command; with count 0 it covers the 3rd and all later ones.
bool Covers(const emu::BridgeFault& fault, uint64_t nth) {
  return nth >= fault.occurrence && (fault.count == 0 || nth < fault.occurrence + fault.count);
}

// Which way a run goes where the rules leave a failure's effect open.
enum class Search { Finds, FailsUnasked, FailsOnIdentity };

// The defaults describe a run in which such a failure does no harm; Predict changes one field at a
// time for the alternatives.
struct Choices {
  bool walkLosesProduct = false;
  Search search = Search::Finds;
};

// Plays a single run. Counters, registers, queues and the result build up in the object, so each
// prediction needs a fresh one. The setup is held by reference and must outlive it.
class Model {
 public:
  Model(const ModelSetup& setup, Choices choices)
      : s_(setup), choices_(choices), waits_(setup.injection.mutexWaits),
        retries_(setup.injection.retryAnswers.begin(), setup.injection.retryAnswers.end()) {
    e_.flash = setup.flash;
    e_.cis = setup.cis;
    registers_[emu::kBridgeRegister03CF] = emu::kPowerOn03CF;
    registers_[emu::kBridgeRegisterF7] = emu::kPowerOnF7;
    plan_ = setup.injection.bridgeFaults;
    // Appended behind the injected faults: the first fault that covers a command acts, so an
    // injected one takes precedence over the corrupt read for the same command.
    if (setup.baseline.flashReadsCorrupt) plan_.push_back(CorruptFlashReads());
  }

  Expected Run();
  bool walkConsulted = false;
  bool searchConsulted = false;

 private:
  // One platform call of the given kind; true when the injection fails it.
  bool Fails(Api api) {
    // The call is counted even where the caller ignores the result, because later calls of the
    // same kind are numbered from it. With from = 2 and count = 1 only the second call fails. The
    // range test subtracts instead of adding from and count, so a very large count cannot
    // overflow.
    const uint64_t call = ++calls_[api];
    const Injection& in = s_.injection;
    return in.apiFault && in.api == api && call >= in.from && call - in.from < in.count;
  }

  // A dialog whose MessageBoxA fails is still listed, with answer 0, but adds no entry to the lock
  // holds. An entry of -1 means the channel was not open at that moment.
  int Dialog(const char* name, uint32_t flags, int answer) {
    if (Fails(Api::MessageBoxA)) {
      answer = 0;
    } else {
      e_.lockHoldsAtDialogs.push_back(open_ ? lockHolds_ : -1);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%s 0x%02X %d", name, flags, answer);
    e_.dialogs.push_back(line);
    return answer;
  }

  // An answer of 0, which a failed dialog gives, counts as a refusal just as No does.
  bool Proceeds(int answer) const { return answer != IDNO && answer > 0; }

  // The bridge itself, with its fault plan read as the emulated bridge reads
  // it: commands after it went away are not counted, and the first fault
  // that covers a command acts.
  bool Bridge(BridgeOp op, uint32_t address, uint32_t length, const uint8_t* out, uint8_t* in,
              const std::string& line) {
    // Logged before the check for a lost bridge, so commands sent to a device that has gone still
    // appear in the list.
    e_.ops.push_back(line);
    if (gone_) return false;
    // Both counters advance before the plan is searched: a fault on Any is matched against the
    // number of all commands, a fault on one operation against the number of that operation alone.
    const uint64_t any = ++counts_[BridgeOp::Any];
    const uint64_t mine = ++counts_[op];
    const emu::BridgeFault* fault = nullptr;
    for (const emu::BridgeFault& f : plan_) {
      if (f.op != BridgeOp::Any && f.op != op) continue;
      if (Covers(f, f.op == BridgeOp::Any ? any : mine)) {
        fault = &f;
        break;
      }
    }
    bool store = true;
    bool flip = false;
    if (fault != nullptr) {
      switch (fault->action) {
        case emu::FaultAction::Gone:
          gone_ = true;
          return false;
        case emu::FaultAction::NotDelivered:
        case emu::FaultAction::CheckCondition:
          return false;
        case emu::FaultAction::IgnoreWrite:
          store = false;
          break;
        case emu::FaultAction::FlipByte:
          flip = true;
          break;
      }
    }
    switch (op) {
      case BridgeOp::Inquiry:
        break;
      case BridgeOp::RegisterWrite:
        if (store) registers_[address] = out[0];
        break;
      case BridgeOp::RegisterRead:
        in[0] = registers_[address];
        break;
      case BridgeOp::CisWrite:
        if (store) std::memcpy(e_.cis.data(), out, length);
        break;
      case BridgeOp::CisRead:
        std::memcpy(in, e_.cis.data(), length);
        break;
      case BridgeOp::FlashWrite:
        if (store) std::memcpy(e_.flash.data() + address, out, length);
        break;
      case BridgeOp::FlashRead:
        std::memcpy(in, e_.flash.data() + address, length);
        break;
      case BridgeOp::Any:
        return false;
    }
    // Alters only the returned copy; the stored register, CIS block or flash keeps its value.
    // INQUIRY passes no buffer here, so the flip has no effect on it.
    if (flip && in != nullptr && fault->flipOffset < length) {
      in[fault->flipOffset] ^= 0xFF;
    }
    return true;
  }

  // The transport under the channel: per-command open, buffer and control
  // call over pass-through; the one request block and its completion wait
  // over ASPI, where a wait that fails leaves the block with the manager.
  bool Transport(BridgeOp op, uint32_t address, uint32_t length, const uint8_t* out, uint8_t* in,
                 const std::string& line) {
    // Each failure returns at once, so the calls after it are neither made nor counted, and the
    // command never reaches the bridge or the list of commands.
    if (nt_) {
      if (Fails(Api::CreateFileA)) return false;
      if (Fails(Api::VirtualAlloc)) return false;
      if (Fails(Api::DeviceIoControl)) return false;
      return Bridge(op, address, length, out, in, line);
    }
    // Once a completion wait has failed, the single request block is not available again: later
    // commands fail here without a further ResetEvent or completion wait.
    if (held_) return false;
    Fails(Api::ResetEvent);  // its result is not used
    if (Fails(Api::WaitForSingleObject)) {
      held_ = true;
      return false;
    }
    return Bridge(op, address, length, out, in, line);
  }

  // A channel command under the lock. A wait that does not grant the lock
  // lets the command run; an abandoned mutex stays owned, and so does one
  // whose release failed.
  bool Command(BridgeOp op, uint32_t address, uint32_t length, const uint8_t* out, uint8_t* in,
               const std::string& line) {
    // With the channel closed a command makes no platform call and leaves no line, so callers may
    // issue commands without checking that Open succeeded.
    if (!open_) return false;
    // The lock wait shares its counter with the completion wait of the ASPI transport. On 9x, wait
    // 1 belongs to the INQUIRY of the search, wait 2 is the lock of the first channel command and
    // wait 3 its completion. A forced result is used up only when the call itself did not fail.
    bool granted = !Fails(Api::WaitForSingleObject);
    if (granted && !waits_.empty()) {
      const uint32_t forced = waits_.front();
      waits_.pop_front();
      // The hold is counted here, but granted stays false, so no release follows: one abandoned
      // wait leaves lockHolds_ one higher for the rest of the run.
      if (forced == WAIT_ABANDONED) ++lockHolds_;
      granted = forced == WAIT_OBJECT_0;
    }
    if (granted) ++lockHolds_;
    const bool ok = Transport(op, address, length, out, in, line);
    // ReleaseMutex is called, and counted, only after a granted wait. If it fails, the hold stays
    // and shows in the dialogs that follow while the channel is open.
    if (granted && !Fails(Api::ReleaseMutex)) --lockHolds_;
    return ok;
  }

  bool Scan();
  void Open();
  void Work();
  bool UpdateProduct();
  int ProgramFlash();
  int UpdateFirmware();
  int RestoreCis(const uint8_t* backup);
  void WriteRegister(uint32_t address, uint8_t value) {
    uint8_t byte = value;
    Command(BridgeOp::RegisterWrite, address, 1, &byte, nullptr,
            "register-write " + Hex4(address) + "=" + Hex4(value).substr(2));
  }
  // False when the read failed: nothing is then written back.
  bool ReadF7(uint8_t* value) {
    *value = 0;
    return Command(BridgeOp::RegisterRead, emu::kBridgeRegisterF7, 1, nullptr, value,
                   "register-read 00F7");
  }

  const ModelSetup& s_;
  Choices choices_;
  Expected e_;
  std::map<Api, uint64_t> calls_;
  std::map<BridgeOp, uint64_t> counts_;
  std::map<uint32_t, uint8_t> registers_;
  std::vector<emu::BridgeFault> plan_;
  std::deque<uint32_t> waits_;
  std::deque<int> retries_;
  bool gone_ = false;
  // Which transport is used, not which platform the machine has: an NT machine whose version
  // queries both fail gets false.
  bool nt_ = true;
  bool open_ = false;
  bool held_ = false;
  int lockHolds_ = 0;
};

// Replays the drive search from the call counts of a clean run. False means that no product is
// found, and Run then shows the no-drive dialog instead of calling Work.
bool Model::Scan() {
  const ScanCalls& scan = s_.scan;
  // Letters before the product's have no drive: a failed test skips them.
  for (uint64_t i = 1; i < scan.driveTypes; ++i) Fails(Api::GetDriveTypeA);
  // The last call is the one for the product's letter: with driveTypes = 3 the first two results
  // are ignored and the third decides.
  if (Fails(Api::GetDriveTypeA)) return false;
  // The mounted-devices value of the product's letter.
  bool found = true;
  // Fails stands before found in the expression so that every open is counted even after one has
  // failed. The same order is used for the loops below.
  for (uint64_t i = 0; i < scan.registryOpens; ++i) found = !Fails(Api::RegOpenKeyExA) && found;
  if (found) {
    for (uint64_t i = 0; i < scan.registryQueries; ++i) found = !Fails(Api::RegQueryValueExA) && found;
  }
  if (!found) return false;
  if (Fails(Api::CM_Locate_DevNodeA)) return false;
  // A walk step that fails loses the part of the tree below or after it.
  bool walkHit = false;
  for (uint64_t i = 0; i < scan.childCalls; ++i) walkHit = Fails(Api::CM_Get_Child) || walkHit;
  for (uint64_t i = 0; i < scan.siblingCalls; ++i) walkHit = Fails(Api::CM_Get_Sibling) || walkHit;
  // The counts do not tell whether the failed step lay on the way to the product. The flag makes
  // Predict play the run a second time with the product lost.
  if (walkHit) {
    walkConsulted = true;
    if (choices_.walkLosesProduct) return false;
  }
  // Device IDs of the nodes before the drive's are compared and skipped.
  for (uint64_t i = 1; i < scan.deviceIds; ++i) Fails(Api::CM_Get_Device_IDA);
  if (Fails(Api::CM_Get_Device_IDA)) return false;
  if (Fails(Api::CM_Get_Parent)) return false;
  if (Fails(Api::CM_Get_DevNode_Registry_PropertyA)) return false;
  return true;
}

// Every return before open_ is set leaves the channel closed. Work goes on regardless; its
// commands then do nothing and the CIS backup fails.
void Model::Open() {
  const bool machineNt = s_.baseline.platform == Platform::Nt;
  nt_ = machineNt;
  // The second query is made only when the first fails, so a single failure changes nothing; only
  // two in a row lead an NT machine to the ASPI path.
  if (Fails(Api::GetVersionExA) && Fails(Api::GetVersionExA)) nt_ = false;
  if (nt_) {
    if (Fails(Api::HeapAlloc)) return;     // the device path
    if (Fails(Api::VirtualAlloc)) return;  // the request block
    if (Fails(Api::CreateMutexA)) return;
    open_ = true;
    // Without this buffer only the INQUIRY is left out; the channel stays open.
    if (!Fails(Api::VirtualAlloc)) {       // the INQUIRY buffer of the open
      Command(BridgeOp::Inquiry, 0, 36, nullptr, nullptr, "inquiry 36");
    }
    return;
  }
  if (Fails(Api::CreateEventA)) return;
  if (Fails(Api::GetSystemDirectoryA)) return;
  // An NT machine has no ASPI manager to load.
  if (Fails(Api::LoadLibraryExA) || machineNt) return;
  if (Fails(Api::VirtualAlloc)) return;  // the request block of the manager
  // Both lookups are made before either result is tested, so a failure of the first does not hide
  // the second from the counter.
  const bool support = !Fails(Api::GetProcAddress);
  if (Fails(Api::GetProcAddress) || !support) return;
  // The registry search for the drive's target.
  bool searchHit = false;
  for (uint64_t i = 0; i < s_.scan.searchOpens; ++i) searchHit = Fails(Api::RegOpenKeyExA) || searchHit;
  for (uint64_t i = 0; i < s_.scan.searchQueries; ++i) searchHit = Fails(Api::RegQueryValueExA) || searchHit;
  for (uint64_t i = 0; i < s_.scan.searchEnums; ++i) searchHit = Fails(Api::RegEnumKeyExA) || searchHit;
  // A value that cannot be read ends the search before any adapter is
  // asked, or leaves an identity that no adapter's answer matches, or was
  // not needed.
  if (searchHit) {
    searchConsulted = true;
    if (choices_.search == Search::FailsUnasked) return;
  }
  if (Fails(Api::HeapAlloc)) return;     // the copy of the hardware key
  if (Fails(Api::VirtualAlloc)) return;  // the INQUIRY buffer of the search
  // The search asks adapter 0 (nothing there) and then the product's.
  Fails(Api::ResetEvent);
  // Goes to Transport directly, because the channel's mutex does not exist yet: no lock wait or
  // release is counted. Under FailsOnIdentity the INQUIRY is still sent and logged before the
  // search gives up.
  if (!Transport(BridgeOp::Inquiry, 0, 36, nullptr, nullptr, "inquiry 36") ||
      choices_.search == Search::FailsOnIdentity) {
    if (held_) {
      e_.left.handles = 1;             // the completion event
      e_.left.virtualAllocations = 1;  // the request block with the transport's data buffer
      e_.left.modules = 1;             // the manager
      held_ = false;
    }
    return;
  }
  if (Fails(Api::VirtualAlloc)) return;  // the channel's request block
  if (Fails(Api::CreateMutexA)) return;
  open_ = true;
  if (!Fails(Api::VirtualAlloc)) Command(BridgeOp::Inquiry, 0, 36, nullptr, nullptr, "inquiry 36");
}

// Returns 1 when the read-back equals the image, otherwise 0. Results of the writes are not looked
// at and a failed command does not end a loop; the comparison alone decides.
int Model::ProgramFlash() {
  const bool progress = s_.baseline.mode == RunMode::UpdateBuiltIn;
  e_.console += "Firmware Writing...\n";
  for (uint32_t offset = 0; offset < kFlashBytes; offset += kChunk) {
    Command(BridgeOp::FlashWrite, offset, kChunk, s_.image.data() + offset, nullptr,
            "flash-write " + Hex4(offset) + " image");
    if (progress) e_.console += Progress(kFlashBytes - offset - kChunk);
  }
  if (progress) e_.console += "\n";
  e_.console += "Firmware Reading...\n";
  Flash readBack{};
  bool all = true;
  for (uint32_t offset = 0; offset < kFlashBytes; offset += kChunk) {
    if (!Command(BridgeOp::FlashRead, offset, kChunk, nullptr, readBack.data() + offset,
                 "flash-read " + Hex4(offset))) {
      all = false;
    }
    if (progress) e_.console += Progress(kFlashBytes - offset - kChunk);
  }
  if (progress) e_.console += "\n";
  e_.console += "Firmware Comparing...\n";
  // The buffer starts as zeros and a failed read leaves its chunk untouched, so all is needed to
  // keep a chunk that never arrived from passing as a match.
  if (all && readBack == s_.image) return 1;
  // A failed pass overwrites the first chunk with 0xFF, and the next pass writes the whole image
  // again. If the allocation fails, the blanking write is left out.
  if (!Fails(Api::HeapAlloc)) {
    static const std::vector<uint8_t> blank(kChunk, 0xFF);
    Command(BridgeOp::FlashWrite, 0, kChunk, blank.data(), nullptr, "flash-write 0000 blank");
  }
  return 0;
}

int Model::UpdateFirmware() {
  for (int pass = 0; pass < kPasses; ++pass) {
    if (ProgramFlash() == 1) {
      e_.console += "Success Firmware update!!\n";
      return 0;
    }
    // The pause follows every failed pass, the last one included: four failed passes record four
    // pauses.
    e_.pauses.push_back(kPauseMs);
  }
  e_.console += "Fail Firmware update!!\n";
  return -1;
}

int Model::RestoreCis(const uint8_t* backup) {
  Cis readBack{};
  // Labelled as OpLine labels it: the block the bridge held before the run,
  // or another one.
  const bool asBefore = std::memcmp(backup, s_.cis.data(), emu::kBridgeCisSize) == 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    Command(BridgeOp::CisWrite, 0, emu::kBridgeCisSize, backup, nullptr,
            asBefore ? "cis-write backup" : "cis-write other");
    // The result can be ignored: a failed read leaves the zeros or an earlier mismatch in
    // readBack. Zeros cannot equal a backup that passed the signature check, and a match would
    // already have returned.
    Command(BridgeOp::CisRead, 0, emu::kBridgeCisSize, nullptr, readBack.data(), "cis-read");
    if (std::memcmp(readBack.data(), backup, emu::kBridgeCisSize) == 0) {
      e_.console += "Success Restore CIS Info\n";
      return 0;
    }
    e_.pauses.push_back(kPauseMs);
  }
  e_.console += "Fail CIS verify\n";
  return -1;
}

// False when the final notice is not shown.
bool Model::UpdateProduct() {
  // The backup: two reads in a row that arrive and agree, at most four.
  Cis backup{};
  bool agreed = false;
  Cis previous{};
  bool previousArrived = false;
  // Reads that arrive, fail, arrive and arrive succeed on the 3rd and 4th; arrive, fail, arrive,
  // fail gives no backup. A failed read leaves zeros in its block, so previousArrived is needed to
  // keep two failures from counting as agreement.
  for (int read = 0; read < kCisBackupReads && !agreed; ++read) {
    Cis block{};
    const bool arrived =
        Command(BridgeOp::CisRead, 0, emu::kBridgeCisSize, nullptr, block.data(), "cis-read");
    if (arrived && previousArrived && block == previous) {
      backup = block;
      agreed = true;
    }
    previous = block;
    previousArrived = arrived;
  }
  if (!agreed || std::memcmp(backup.data() + 2, kSignature, sizeof kSignature) != 0) {
    e_.console += "Fail Backup CIS Info\n";
    Dialog("no-drive", 0x30, IDOK);
    e_.outcome = "cis-backup-failed";
    return true;
  }
  Flash flash{};
  bool everyChunk = open_;
  for (uint32_t offset = 0; offset < kFlashBytes && open_; offset += kChunk) {
    if (!Command(BridgeOp::FlashRead, offset, kChunk, nullptr, flash.data() + offset,
                 "flash-read " + Hex4(offset))) {
      everyChunk = false;
    }
  }
  const uint8_t* version = flash.data() + kVersionOffset;
  if (s_.baseline.mode == RunMode::UpdateBuiltIn) {
    e_.console += "Firmware Version (CURRENT):" + Version(version) + "\n";
    if (std::memcmp(version, kLatest, 4) == 0) {
      // The version alone does not prove a whole image, since a blanked first chunk leaves it
      // readable. Both a chunk that failed to arrive and a difference in the compared bytes lead
      // on to the update.
      if (everyChunk && std::equal(flash.begin(), flash.begin() + kBuiltInLength, s_.image.begin())) {
        e_.console += "The latest firmware has already been applied.\n";
        Dialog("already-latest", 0x30, IDOK);
        e_.outcome = "already-latest";
        // The one path that ends without the reconnect notice.
        return false;
      }
      e_.console += kIncomplete;
    }
  } else {
    e_.console += "Tavik FW (CURRENT):\n VER : " + Version(version) + "\n";
    // Only a disk file that opens is an image.
    if (Fails(Api::CreateFileA)) {
      e_.console += "FW file is not found.\n";
      Dialog("file-not-found", 0x30, IDOK);
      e_.outcome = "file-not-found";
      return true;
    }
    e_.console += kFileLines;
  }
  Dialog("advice", 0x30, IDOK);
  if (!Proceeds(Dialog("confirm", 0x24, s_.baseline.confirm ? IDYES : IDNO))) {
    e_.console += "Update canceled.\n";
    e_.outcome = "cancelled";
    return true;
  }
  e_.console += "FW update execute.\n";
  for (int attempt = 1;; ++attempt) {
    int result = UpdateFirmware();
    // The CIS block is written back only after the flash has verified. If that write-back fails, a
    // retry starts again with the whole flash, using the same backup.
    if (result == 0) result = RestoreCis(backup.data());
    if (result == 0) {
      Dialog("complete", 0x40, IDOK);
      e_.outcome = attempt == 1 ? "updated" : "updated-after-retry";
      return true;
    }
    // Answers are taken in order, and No is given when none are left, which ends the loop. With
    // one Yes, a second failed attempt is refused and the outcome is "failed". An answer is used
    // up even if its dialog then fails.
    int answer = IDNO;
    if (!retries_.empty()) {
      answer = retries_.front();
      retries_.pop_front();
    }
    if (!Proceeds(Dialog("failed-retry", 0x24, answer))) {
      Dialog("failed", 0x30, IDOK);
      e_.outcome = "failed";
      return true;
    }
  }
}

Expected Model::Run() {
  if (Scan()) {
    Work();
  } else {
    e_.console += "Applicable products could not be found.\n";
    Dialog("no-drive", 0x30, IDOK);
    e_.outcome = "no-product";
  }
  // Read after Work has set them back; when no product was found they still hold their power-on
  // values.
  e_.register03CF = registers_[emu::kBridgeRegister03CF];
  e_.registerF7 = registers_[emu::kBridgeRegisterF7];
  return e_;
}

void Model::Work() {
  Open();
  Command(BridgeOp::Inquiry, 0, 56, nullptr, nullptr, "inquiry 56");
  WriteRegister(emu::kBridgeRegister03CF, 0x00);
  uint8_t value = 0;
  // Bit 0 is set only if the read arrived and the bit is clear: 0x80 is written back as 0x81,
  // while 0x81 causes no write.
  if (ReadF7(&value) && (value & 0x01) == 0) WriteRegister(emu::kBridgeRegisterF7, static_cast<uint8_t>(value | 0x01));

  const bool finalNotice = UpdateProduct();

  // Runs after every outcome of UpdateProduct, including failure and refusal. Bit 0 of the other
  // register is cleared whenever it reads as set, so 0x81 becomes 0x80, whatever it was before the
  // run.
  WriteRegister(emu::kBridgeRegister03CF, 0x02);
  if (ReadF7(&value) && (value & 0x01) != 0) WriteRegister(emu::kBridgeRegisterF7, static_cast<uint8_t>(value & 0xFE));
  // Closing: a block still with the manager keeps the block, the event the
  // manager will signal and the manager itself.
  if (held_) {
    e_.left.handles = 1;
    e_.left.virtualAllocations = 1;
    e_.left.modules = 1;
  }
  // Closed before the last dialog, which therefore records -1 for the lock.
  open_ = false;
  if (finalNotice) Dialog("reconnect", 0x30, IDOK);
}

}  // namespace

ScanCalls ScanCallsOf(const RunRecord& ntClean, const RunRecord& clean, Platform platform) {
  const auto of = [](const RunRecord& run, Api api) {
    return run.callsBeforeFirstCommand[static_cast<size_t>(api)];
  };
  ScanCalls scan;
  scan.driveTypes = of(ntClean, Api::GetDriveTypeA);
  scan.registryOpens = of(ntClean, Api::RegOpenKeyExA);
  scan.registryQueries = of(ntClean, Api::RegQueryValueExA);
  scan.childCalls = of(ntClean, Api::CM_Get_Child);
  scan.siblingCalls = of(ntClean, Api::CM_Get_Sibling);
  scan.deviceIds = of(ntClean, Api::CM_Get_Device_IDA);
  if (platform == Platform::Win9x) {
    // The 9x run repeats the drive scan of the NT run and then searches the registry for the
    // target. If NT opens 1 key and 9x opens 5, the search has 4. The 9x count must not be the
    // smaller one, or the subtraction wraps.
    scan.searchOpens = of(clean, Api::RegOpenKeyExA) - scan.registryOpens;
    scan.searchQueries = of(clean, Api::RegQueryValueExA) - scan.registryQueries;
    scan.searchEnums = of(clean, Api::RegEnumKeyExA);
  }
  return scan;
}

// The first entry is the run in which an open question does no harm. Alternatives are added only
// if that run came to the question, so most faults of other kinds give a single entry.
std::vector<Expected> Predict(const ModelSetup& setup) {
  std::vector<Expected> outcomes;
  Model first(setup, Choices{});
  outcomes.push_back(first.Run());
  if (first.walkConsulted) {
    Choices lost;
    lost.walkLosesProduct = true;
    outcomes.push_back(Model(setup, lost).Run());
  }
  if (first.searchConsulted) {
    for (const Search search : {Search::FailsUnasked, Search::FailsOnIdentity}) {
      Choices failed;
      failed.search = search;
      outcomes.push_back(Model(setup, failed).Run());
    }
  }
  return outcomes;
}

// The wording must stay the same as the lines built in the model's commands; a change to one needs
// the same change in the other.
std::string OpLine(const emu::CommandLogEntry& entry, const Flash& image, const Cis& backup) {
  const BridgeOp op = emu::ClassifyBridgeCommand(entry.cdb);
  std::string line = emu::ToString(op);
  const auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(entry.cdb[at] << 24 | entry.cdb[at + 1] << 16 |
                                 entry.cdb[at + 2] << 8 | entry.cdb[at + 3]);
  };
  switch (op) {
    case BridgeOp::Inquiry:
      return line + " " + std::to_string(entry.dataLength);
    case BridgeOp::RegisterWrite:
      return line + " " + Hex4(be32(2)) + "=" +
             Hex4(entry.dataOut.empty() ? 0u : entry.dataOut[0]).substr(2);
    case BridgeOp::RegisterRead:
    case BridgeOp::FlashRead:
      return line + " " + Hex4(be32(2));
    case BridgeOp::FlashWrite: {
      const uint32_t offset = be32(2);
      const char* what = "other";
      // Blank is tested before image, so a chunk of nothing but 0xFF gets this label whatever the
      // image holds there. The empty check is needed because all_of is true for no bytes.
      if (!entry.dataOut.empty() &&
          std::all_of(entry.dataOut.begin(), entry.dataOut.end(), [](uint8_t b) { return b == 0xFF; })) {
        what = "blank";
      } else if (offset + entry.dataOut.size() <= image.size() &&
                 std::equal(entry.dataOut.begin(), entry.dataOut.end(), image.begin() + offset)) {
        what = "image";
      }
      return line + " " + Hex4(offset) + " " + what;
    }
    case BridgeOp::CisWrite:
      // Comparing with both ends makes a block of another length "other" instead of reading past
      // the shorter one.
      return line + (std::equal(entry.dataOut.begin(), entry.dataOut.end(), backup.begin(), backup.end())
                         ? " backup"
                         : " other");
    default:
      return line;
  }
}

}  // namespace faults
