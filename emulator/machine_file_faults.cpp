// The fault plan of a machine file: the bridge's faults, the faults any
// target can have, and the platform calls that fail.
#include "emulator/machine_file_builder.h"
#include "emulator/machine_file_json.h"

namespace emu {
namespace machine_file {

namespace {

// Turns the fault parts of a machine file into settings on the objects being built: fault switches
// on a target, an ordered fault plan on a bridge, and failing platform calls on the machine. Each
// reader goes through the checked value readers, which throw through Fail with the JSON pointer of
// the bad value, so the first fault ends the reading. Optional keys that are missing leave the
// defaults in place. The small name functions give Named one plain function per enum, since
// ToString serves several types.
const char* ApiName(Api api) { return ToString(api); }
const char* OpName(BridgeOp op) { return ToString(op); }
const char* ActionName(FaultAction action) { return ToString(action); }

}  // namespace

// Unknown keys are not checked here, so a caller that runs CheckObject on the same object must
// allow these three keys.
void Builder::TargetFaultKeys(const json& value, const std::string& place, ScsiTarget& target) {
  if (const json* v = Member(value, "absent")) target.faults.absent = Bool(*v, Child(place, "absent"));
  if (const json* v = Member(value, "failDelivery"))
    target.faults.failDelivery = Bool(*v, Child(place, "failDelivery"));
  if (const json* v = Member(value, "goneAfterCommands"))
    target.faults.goneAfterCommands = Unsigned(*v, Child(place, "goneAfterCommands"), kMaxCount);
}

void Builder::FaultPlan(const json& value, const std::string& place, Tk930sBridge& bridge) {
  Array(value, place);
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string faultPlace = Child(place, i);
    const json& entry = value[i];
    CheckObject(entry, faultPlace,
                {"op", "occurrence", "count", "action", "status", "senseKey", "asc", "ascq",
                 "flipOffset"});
    // Starts from the defaults of BridgeFault, so even an empty object is accepted and adds an
    // entry.
    BridgeFault fault;
    // FlashRead bounds the names that Named accepts; an operation added after it in the enum needs
    // this argument changed.
    if (const json* v = Member(entry, "op"))
      fault.op = Named(*v, Child(faultPlace, "op"), BridgeOp::FlashRead, OpName);
    if (const json* v = Member(entry, "occurrence")) {
      fault.occurrence = Unsigned(*v, Child(faultPlace, "occurrence"), kMaxCount);
      if (fault.occurrence == 0) Fail(Child(faultPlace, "occurrence"), "occurrences count from 1");
    }
    // Unlike in ApiFaultList, a count of 0 is accepted here.
    if (const json* v = Member(entry, "count")) fault.count = Unsigned(*v, Child(faultPlace, "count"), kMaxCount);
    if (const json* v = Member(entry, "action"))
      fault.action = Named(*v, Child(faultPlace, "action"), FaultAction::FlipByte, ActionName);
    if (const json* v = Member(entry, "status")) fault.status = Byte(*v, Child(faultPlace, "status"));
    if (const json* v = Member(entry, "senseKey")) fault.senseKey = Byte(*v, Child(faultPlace, "senseKey"));
    if (const json* v = Member(entry, "asc")) fault.asc = Byte(*v, Child(faultPlace, "asc"));
    if (const json* v = Member(entry, "ascq")) fault.ascq = Byte(*v, Child(faultPlace, "ascq"));
    // The limit keeps the cast lossless: 4294967296 is reported as out of range instead of
    // wrapping to 0.
    if (const json* v = Member(entry, "flipOffset"))
      fault.flipOffset = static_cast<uint32_t>(Unsigned(*v, Child(faultPlace, "flipOffset"), 0xFFFFFFFF));
    bridge.faultPlan.push_back(fault);
  }
}

void Builder::ApiFaultList(const json& list) {
  Array(list, "/apiFaults");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string place = Child("/apiFaults", i);
    const json& entry = list[i];
    CheckObject(entry, place, {"api", "from", "count", "always"});
    // Api::Count is one past the last real call, hence the minus 1.
    const Api api = Named(Required(entry, place, "api"), Child(place, "api"),
                          static_cast<Api>(static_cast<int>(Api::Count) - 1), ApiName);
    bool always = false;
    if (const json* v = Member(entry, "always")) always = Bool(*v, Child(place, "always"));
    if (always) {
      // Mere presence of either key is refused, whatever its value; with "always" false both are
      // allowed.
      if (Member(entry, "from") || Member(entry, "count")) {
        Fail(place, "\"always\" takes no \"from\" or \"count\"");
      }
      machine.faults.FailAlways(api);
      continue;
    }
    // An entry with only "api" fails the first call; "from" 3 with "count" 2 fails calls 3 and 4.
    uint64_t from = 1;
    uint64_t count = 1;
    if (const json* v = Member(entry, "from")) from = Unsigned(*v, Child(place, "from"), kMaxCount);
    if (const json* v = Member(entry, "count")) count = Unsigned(*v, Child(place, "count"), kMaxCount);
    if (from == 0) Fail(Child(place, "from"), "calls count from 1");
    if (count == 0) Fail(Child(place, "count"), "at least one call fails; use \"always\" for every call");
    machine.faults.Fail(api, from, count);
  }
}

}  // namespace machine_file
}  // namespace emu
