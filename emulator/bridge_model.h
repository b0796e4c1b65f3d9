// The TK930S bridge as a SCSI target: standard INQUIRY, and the vendor
// command 0xEE on its registers, its 256-byte CIS area and its 32 KiB code
// flash. The model is strict: a command block that differs from the two
// documented forms, a byte count that disagrees with the data length, a
// transfer past the end of an area or in the wrong direction ends in CHECK
// CONDITION with ILLEGAL REQUEST sense and changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emulator/scsi_target.h"

namespace emu {

constexpr size_t kBridgeFlashSize = 32768;
constexpr size_t kBridgeCisSize = 256;
constexpr size_t kBridgeMaxTransfer = 4096;

// The registers the updater uses, and their power-on values: the access
// register (0x00 opens bridge access for the update, 0x02 closes it) and
// the update flag register (bit 0 set during the update).
constexpr uint32_t kAccessControlRegister = 0x03CF;
constexpr uint32_t kUpdateFlagRegister = 0x00F7;
constexpr uint8_t kAccessControlPowerOn = 0x02;
constexpr uint8_t kUpdateFlagPowerOn = 0x00;  // bit 0 clear

// What a command does to the bridge, as the fault plan names it.
enum class BridgeOp {
  Any,
  Inquiry,
  RegisterWrite,
  RegisterRead,
  CisWrite,
  CisRead,
  FlashWrite,
  FlashRead,
};

const char* ToString(BridgeOp op);

enum class FaultAction {
  CheckCondition,  // ends with the status and sense below (CHECK CONDITION by
                   // default); nothing changes
  NotDelivered,    // the transport fails the command; nothing changes
  Gone,            // this command and every later one fail delivery
  IgnoreWrite,     // a write is acknowledged with good status but not stored
  FlipByte,        // a read returns the stored data with one byte inverted
};

const char* ToString(FaultAction action);

struct BridgeFault {
  BridgeOp op = BridgeOp::Any;
  uint64_t occurrence = 1;  // the nth command of that kind (1-based; Any: of all)
  uint64_t count = 1;       // how many commands from there on (0: all)
  FaultAction action = FaultAction::CheckCondition;
  uint8_t status = kStatusCheckCondition;  // CheckCondition: any status byte
  uint8_t senseKey = 0x03;  // MEDIUM ERROR
  uint8_t asc = 0x0C;       // WRITE ERROR
  uint8_t ascq = 0x00;
  uint32_t flipOffset = 0;  // FlipByte: offset within the transfer (none beyond it)
};

// How long the bridge's slow operations take, in microseconds: writing one
// flash chunk (erase and program), reading one, writing the CIS block. A
// command is charged its time when it ends with GOOD status. All 0 by
// default: the model answers at once.
constexpr uint64_t kMaxFlashTimeUs = 60000000;  // the longest one may be given: a minute
struct FlashTiming {
  uint64_t chunkWriteUs = 0;
  uint64_t chunkReadUs = 0;
  uint64_t cisWriteUs = 0;
};

class Tk930sBridge : public ScsiTarget {
 public:
  // A product with a valid CIS block, registers at their power-on values and
  // the flash holding an older firmware (version kDefaultFlashVersion).
  Tk930sBridge();

  ScsiReply Execute(ScsiCommand& command) override;
  std::string Kind() const override { return "tk930s-bridge"; }
  uint64_t TakeBusyUs() override;

  FlashTiming flashTime;

  std::array<uint8_t, kBridgeFlashSize> flash{};
  std::array<uint8_t, kBridgeCisSize> cis{};
  std::map<uint32_t, uint8_t> registers;  // unlisted registers read as 0

  std::vector<BridgeFault> faultPlan;
  // The first N CIS writes are acknowledged but not stored.
  uint64_t cisWritesNotStored = 0;

  // Commands of each kind seen so far (after the common faults); Any counts
  // every command, a block of no documented form counts under Any only.
  std::map<BridgeOp, uint64_t> counts;
  // Set by a Gone fault (or by a test): every later command fails delivery.
  bool gone = false;

  // Called after a write that changed the flash, the CIS block or a
  // register, before the command is answered (saved state writes through
  // here). When it returns false the change could not be kept: the command
  // is not delivered and the product is gone from then on.
  std::function<bool(const Tk930sBridge&, BridgeOp)> persist;

  uint8_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint8_t value);
  uint64_t Count(BridgeOp op) const;
  void SetFlashVersion(const uint8_t version[4]);
  std::array<uint8_t, 4> FlashVersion() const;

  // Flash and CIS from regular files of exactly 32,768 and 256 bytes (saved
  // state is kept by StateFiles, emulator/state_files.h).
  bool LoadFlash(const std::string& path, std::string* error);
  bool LoadCis(const std::string& path, std::string* error);

 private:
  // The first fault of the plan, in plan order, that covers the command
  // just counted.
  const BridgeFault* FaultFor(BridgeOp op) const;
  void ApplyFlip(const BridgeFault* fault, ScsiCommand& command) const;
  ScsiReply Stored(BridgeOp op, bool changed);
  // The time of the flash commands answered GOOD since TakeBusyUs last ran.
  uint64_t busyUs_ = 0;
};

// The firmware version of a new bridge model, older than the built-in image.
constexpr uint8_t kDefaultFlashVersion[4] = {0x03, 0x20, 0x12, 0x05};

// The default flash contents: deterministic, not all alike, with the default
// version stamp at 0x1003.
std::array<uint8_t, kBridgeFlashSize> DefaultFlashImage();
// A valid CIS block: "VD3CIS" at offsets 2 to 7, the other bytes deterministic.
std::array<uint8_t, kBridgeCisSize> DefaultCisBlock();

// What a command block asks of the bridge, or Any when it is not one of
// the documented forms.
BridgeOp ClassifyBridgeCommand(const std::vector<uint8_t>& cdb);

}  // namespace emu
