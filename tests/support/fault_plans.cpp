/*
 * Fills in fault records for the emulated bridge. Flip goes through Fault, so occurrence and count
 * mean the same in both, and then adds the byte's offset.
 */
#include "tests/support/fault_plans.h"

namespace tk930s_test {

emu::BridgeFault Fault(emu::BridgeOp op, uint64_t occurrence, emu::FaultAction action, uint64_t count) {
  emu::BridgeFault fault;
  fault.op = op;
  fault.occurrence = occurrence;
  fault.count = count;
  fault.action = action;
  return fault;
}

emu::BridgeFault Flip(emu::BridgeOp op, uint64_t occurrence, uint32_t offset, uint64_t count) {
  emu::BridgeFault fault = Fault(op, occurrence, emu::FaultAction::FlipByte, count);
  fault.flipOffset = offset;
  return fault;
}

}  // namespace tk930s_test
