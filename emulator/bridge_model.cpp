// The TK930S bridge model: INQUIRY identity, registers, the CIS area and the
// code flash behind the vendor command 0xEE, checked strictly, with a fault
// plan that tests arm per kind of command.
#include "emulator/bridge_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "emulator/state_files.h"

namespace emu {

namespace {

constexpr uint8_t kVendorOpcode = 0xEE;
constexpr uint8_t kInquiryOpcode = 0x12;
constexpr uint8_t kRegisterForm = 0x01;
// Same value as kCisArea but for another byte: byte 1 of the block selects the form, byte 6 the
// area.
constexpr uint8_t kMemoryForm = 0x80;
constexpr uint8_t kRegisterWriteOp = 0x05;
constexpr uint8_t kRegisterReadOp = 0x04;
constexpr uint8_t kCisArea = 0x80;
constexpr uint8_t kFlashArea = 0x81;
constexpr uint8_t kMemoryWrite = 0x00;
constexpr uint8_t kMemoryRead = 0x01;
constexpr uint8_t kMemoryFormByte13 = 0x35;  // in every memory-form block; meaning unknown
constexpr size_t kVendorCdbLength = 16;
constexpr size_t kVersionOffset = 0x1003;

// Reads four bytes, most significant first; the caller must know that at + 3 is inside the block.
// 00 00 03 CF gives 0x03CF.
uint32_t Be32(const std::vector<uint8_t>& cdb, size_t at) {
  return static_cast<uint32_t>(cdb[at]) << 24 | static_cast<uint32_t>(cdb[at + 1]) << 16 |
         static_cast<uint32_t>(cdb[at + 2]) << 8 | cdb[at + 3];
}

uint32_t Be16(const std::vector<uint8_t>& cdb, size_t at) {
  return static_cast<uint32_t>(cdb[at]) << 8 | cdb[at + 1];
}

bool AllZero(const std::vector<uint8_t>& cdb, size_t from, size_t to) {
  for (size_t i = from; i <= to; ++i) {
    if (cdb[i] != 0) return false;
  }
  return true;
}

ScsiReply InvalidField() { return CheckCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb, 0); }

ScsiReply NotDelivered() {
  ScsiReply reply;
  reply.delivered = false;
  return reply;
}

bool IsWrite(BridgeOp op) {
  return op == BridgeOp::RegisterWrite || op == BridgeOp::CisWrite || op == BridgeOp::FlashWrite;
}

bool IsRead(BridgeOp op) {
  return op == BridgeOp::RegisterRead || op == BridgeOp::CisRead || op == BridgeOp::FlashRead ||
         op == BridgeOp::Inquiry;
}

// Occurrence 3 with count 2 covers the third and fourth command. The first test also keeps the
// unsigned subtraction from wrapping.
bool Covers(const BridgeFault& fault, uint64_t nth) {
  // Subtracted, not added: occurrence + count may not fit.
  return nth >= fault.occurrence && (fault.count == 0 || nth - fault.occurrence < fault.count);
}

// A small linear congruential sequence: deterministic, and no two chunks of
// the flash alike.
std::array<uint8_t, kBridgeFlashSize> PseudoRandomFlash() {
  std::array<uint8_t, kBridgeFlashSize> image{};
  uint32_t state = 0x2F6B1D35u;
  for (uint8_t& byte : image) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the lowest bits of such a sequence repeat after a short period.
    byte = static_cast<uint8_t>(state >> 16);
  }
  return image;
}

// Loads a file of exactly N bytes. The destination is written only once the size is right, so a
// failed load leaves the old contents in place; error may be null.
template <size_t N>
bool LoadExact(const std::string& path, const char* what, std::array<uint8_t, N>& into,
               std::string* error) {
  std::vector<uint8_t> bytes;
  std::string reason;
  // Read at most one byte more than fits: enough to tell the size is wrong.
  if (!ReadRegularFile(path, N + 1, &bytes, &reason)) {
    if (error != nullptr) *error = std::string(what) + " file \"" + path + "\" " + reason;
    return false;
  }
  if (bytes.size() != N) {
    if (error != nullptr) {
      *error = std::string(what) + " file \"" + path + "\" holds " + std::to_string(bytes.size()) +
               " bytes; it must hold exactly " + std::to_string(N);
    }
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), into.begin());
  return true;
}

}  // namespace

const char* ToString(BridgeOp op) {
  switch (op) {
    case BridgeOp::Any:
      return "any";
    case BridgeOp::Inquiry:
      return "inquiry";
    case BridgeOp::RegisterWrite:
      return "register-write";
    case BridgeOp::RegisterRead:
      return "register-read";
    case BridgeOp::CisWrite:
      return "cis-write";
    case BridgeOp::CisRead:
      return "cis-read";
    case BridgeOp::FlashWrite:
      return "flash-write";
    case BridgeOp::FlashRead:
      return "flash-read";
  }
  return "?";
}

const char* ToString(FaultAction action) {
  switch (action) {
    case FaultAction::CheckCondition:
      return "check-condition";
    case FaultAction::NotDelivered:
      return "not-delivered";
    case FaultAction::Gone:
      return "gone";
    case FaultAction::IgnoreWrite:
      return "ignore-write";
    case FaultAction::FlipByte:
      return "flip-byte";
  }
  return "?";
}

// Byte 0 is the opcode, byte 1 the form, bytes 2 to 5 the address, byte 6 the register operation
// or memory area, bytes 7 and 8 the byte count. So EE 01 00 00 03 CF 04 00 01 followed by seven
// zeros reads register 0x03CF. An INQUIRY is known by its opcode alone; its length is not checked
// here.
BridgeOp ClassifyBridgeCommand(const std::vector<uint8_t>& cdb) {
  if (!cdb.empty() && cdb[0] == kInquiryOpcode) return BridgeOp::Inquiry;
  if (cdb.size() != kVendorCdbLength || cdb[0] != kVendorOpcode) return BridgeOp::Any;
  if (cdb[1] == kRegisterForm) {
    // A register transfer is exactly one byte, which is why Execute may use data[0] without a
    // range check.
    if (Be16(cdb, 7) != 1 || !AllZero(cdb, 9, 15)) return BridgeOp::Any;
    if (cdb[6] == kRegisterWriteOp) return BridgeOp::RegisterWrite;
    if (cdb[6] == kRegisterReadOp) return BridgeOp::RegisterRead;
    return BridgeOp::Any;
  }
  if (cdb[1] == kMemoryForm) {
    // The byte count and address are not judged here; Execute checks them against the area, so an
    // oversized transfer still counts under its own kind.
    if (!AllZero(cdb, 9, 10) || cdb[12] != 0 || cdb[13] != kMemoryFormByte13 || !AllZero(cdb, 14, 15)) {
      return BridgeOp::Any;
    }
    const bool read = cdb[11] == kMemoryRead;
    if (!read && cdb[11] != kMemoryWrite) return BridgeOp::Any;
    if (cdb[6] == kCisArea) return read ? BridgeOp::CisRead : BridgeOp::CisWrite;
    if (cdb[6] == kFlashArea) return read ? BridgeOp::FlashRead : BridgeOp::FlashWrite;
  }
  return BridgeOp::Any;
}

std::array<uint8_t, kBridgeFlashSize> DefaultFlashImage() {
  std::array<uint8_t, kBridgeFlashSize> image = PseudoRandomFlash();
  std::copy(std::begin(kDefaultFlashVersion), std::end(kDefaultFlashVersion),
            image.begin() + kVersionOffset);
  return image;
}

std::array<uint8_t, kBridgeCisSize> DefaultCisBlock() {
  std::array<uint8_t, kBridgeCisSize> block{};
  // The cast keeps the low byte: index 40 gives 280 + 17 = 297, stored as 0x29.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 0x11);
  static const char kSignature[] = "VD3CIS";
  // Copies six characters without the terminating zero, so byte 8 keeps its computed value.
  std::memcpy(block.data() + 2, kSignature, 6);
  return block;
}

Tk930sBridge::Tk930sBridge() : flash(DefaultFlashImage()), cis(DefaultCisBlock()) {
  vendor = "Tavik";
  product = "TK930S";
  revision = "1.00";
  registers[kAccessControlRegister] = kAccessControlPowerOn;
  registers[kUpdateFlagRegister] = kUpdateFlagPowerOn;
}

uint8_t Tk930sBridge::Register(uint32_t address) const {
  // A plain lookup, so reading an unlisted register does not add it to the map.
  auto found = registers.find(address);
  return found == registers.end() ? 0 : found->second;
}

void Tk930sBridge::SetRegister(uint32_t address, uint8_t value) { registers[address] = value; }

void Tk930sBridge::SetFlashVersion(const uint8_t version[4]) {
  std::copy(version, version + 4, flash.begin() + kVersionOffset);
}

std::array<uint8_t, 4> Tk930sBridge::FlashVersion() const {
  std::array<uint8_t, 4> version{};
  std::copy(flash.begin() + kVersionOffset, flash.begin() + kVersionOffset + 4, version.begin());
  return version;
}

bool Tk930sBridge::LoadFlash(const std::string& path, std::string* error) {
  return LoadExact(path, "flash image", flash, error);
}

bool Tk930sBridge::LoadCis(const std::string& path, std::string* error) {
  return LoadExact(path, "CIS block", cis, error);
}

uint64_t Tk930sBridge::Count(BridgeOp op) const {
  auto found = counts.find(op);
  return found == counts.end() ? 0 : found->second;
}

// Each fault is measured against the counter of its own kind, so an Any fault with occurrence 3
// hits the third command of whatever kind. Where two faults cover the command, the earlier in the
// plan hides the later.
const BridgeFault* Tk930sBridge::FaultFor(BridgeOp op) const {
  for (const BridgeFault& fault : faultPlan) {
    if (fault.op != BridgeOp::Any && fault.op != op) continue;
    if (Covers(fault, Count(fault.op))) return &fault;
  }
  return nullptr;
}

// The order is fixed: a product already gone, counting, planned faults, then checks of the block
// and the transfer. A planned fault can therefore end a malformed command before its fields are
// judged.
ScsiReply Tk930sBridge::Execute(ScsiCommand& command) {
  if (gone) return NotDelivered();
  const BridgeOp op = ClassifyBridgeCommand(command.cdb);
  // Counted before FaultFor, whose occurrences start at 1. The test on the next line keeps a
  // command of no known form from counting twice.
  ++counts[BridgeOp::Any];
  if (op != BridgeOp::Any) ++counts[op];

  const BridgeFault* fault = FaultFor(op);
  if (fault != nullptr) {
    switch (fault->action) {
      case FaultAction::Gone:
        gone = true;
        return NotDelivered();
      case FaultAction::NotDelivered:
        return NotDelivered();
      case FaultAction::CheckCondition: {
        ScsiReply reply = CheckCondition(fault->senseKey, fault->asc, fault->ascq);
        reply.status = fault->status;
        return reply;
      }
      case FaultAction::IgnoreWrite:
      case FaultAction::FlipByte:
        break;  // applied to a sound command below
    }
  }

  if (op == BridgeOp::Inquiry) {
    ScsiReply reply = AnswerInquiry(command);
    if (reply.status == kStatusGood) ApplyFlip(fault, command);
    return reply;
  }
  if (command.cdb.empty() || command.cdb[0] != kVendorOpcode) {
    return CheckCondition(kSenseIllegalRequest, kAscInvalidCommandOpcode, 0);
  }
  if (op == BridgeOp::Any) return InvalidField();

  // The data phase must match the block: direction, length and a buffer.
  const bool read = IsRead(op);
  const uint32_t byteCount = Be16(command.cdb, 7);
  if (command.dir != (read ? DataDir::In : DataDir::Out) || command.dataLength != byteCount ||
      command.data == nullptr) {
    return InvalidField();
  }
  const uint32_t address = Be32(command.cdb, 2);
  const bool storeWrites =
      !(fault != nullptr && fault->action == FaultAction::IgnoreWrite && IsWrite(op));

  if (op == BridgeOp::RegisterWrite || op == BridgeOp::RegisterRead) {
    if (op == BridgeOp::RegisterWrite) {
      if (!storeWrites) return ScsiReply{};
      auto found = registers.find(address);
      // A register not yet listed counts as changed even when 0 is written, because the map gains
      // an entry.
      const bool changed = found == registers.end() || found->second != command.data[0];
      registers[address] = command.data[0];
      return Stored(op, changed);
    } else {
      command.data[0] = Register(address);
      ApplyFlip(fault, command);
    }
    return ScsiReply{};
  }

  const bool cisArea = op == BridgeOp::CisWrite || op == BridgeOp::CisRead;
  uint8_t* area = cisArea ? cis.data() : flash.data();
  const size_t areaSize = cisArea ? cis.size() : flash.size();
  // The test of the address comes first so that areaSize - address cannot wrap. In the flash, 4096
  // bytes at 0x7000 end exactly at 0x8000 and pass; at 0x7001 only 4095 are left and the command
  // is refused.
  if (byteCount == 0 || byteCount > kBridgeMaxTransfer || address > areaSize ||
      byteCount > areaSize - address) {
    return InvalidField();
  }
  if (read) {
    std::memcpy(command.data, area + address, byteCount);
    ApplyFlip(fault, command);
    if (op == BridgeOp::FlashRead) busyUs_ += flashTime.chunkReadUs;
    return ScsiReply{};
  }
  ScsiReply reply;
  // This command is already in the count: with cisWritesNotStored at 2, writes 1 and 2 are held
  // and the third is stored.
  const bool held = op == BridgeOp::CisWrite && Count(BridgeOp::CisWrite) <= cisWritesNotStored;
  if (storeWrites && !held) {
    // Compared before the copy, which would make both sides equal.
    const bool changed = std::memcmp(area + address, command.data, byteCount) != 0;
    std::memcpy(area + address, command.data, byteCount);
    reply = Stored(op, changed);
  }
  // A write acknowledged but not stored took the device its time as well.
  if (reply.delivered && reply.status == kStatusGood) {
    busyUs_ += op == BridgeOp::FlashWrite ? flashTime.chunkWriteUs : flashTime.cisWriteUs;
  }
  return reply;
}

// Reading the time also clears it, so each microsecond is charged once.
uint64_t Tk930sBridge::TakeBusyUs() {
  const uint64_t busy = busyUs_;
  busyUs_ = 0;
  return busy;
}

// Runs after the new value is already in memory. An unchanged write skips persist; when persist
// fails, the value stays in memory but the product answers no more.
ScsiReply Tk930sBridge::Stored(BridgeOp op, bool changed) {
  if (changed && persist && !persist(*this, op)) {
    gone = true;
    return NotDelivered();
  }
  return ScsiReply{};
}

// Alters the caller's buffer, not the stored data, so the next read is correct again unless a
// fault covers it too. 0x35 comes back as 0xCA.
void Tk930sBridge::ApplyFlip(const BridgeFault* fault, ScsiCommand& command) const {
  if (fault == nullptr || fault->action != FaultAction::FlipByte) return;
  if (command.data != nullptr && fault->flipOffset < command.dataLength) {
    command.data[fault->flipOffset] ^= 0xFF;
  }
}

}  // namespace emu
