// The products of a machine file (their bridge, flash, CIS and registers)
// and the state files that keep a product's flash, CIS and registers
// between runs.
#include "emulator/machine_file.h"

#include <algorithm>
#include <set>

#include "emulator/machine_file_builder.h"
#include "emulator/machine_file_json.h"
#include "emulator/standard_machines.h"

namespace emu {
namespace machine_file {

namespace {

// Each entry of the "/products" array becomes a bridge, an optical drive on the machine and a
// ProductState in info. Products drives the other readers, which fill in the one bridge or state
// being built and report a bad value by throwing through Fail. State only checks and records
// paths; AttachProductState later works from the finished MachineFileInfo, opens those files and
// hooks saving into each bridge that has any. DescribeProducts builds the same kind of list from a
// machine that is already assembled. Relative file names are taken from baseDir.
std::string Resolve(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

}  // namespace

void Builder::Products(const json& list) {
  Array(list, "/products");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string place = Child("/products", i);
    const json& entry = list[i];
    CheckObject(entry, place,
                {"letter", "usb", "inquiry", "flash", "cis", "registers", "faultPlan",
                 "cisWritesNotStored", "absent", "failDelivery", "goneAfterCommands", "state",
                 "aspi", "mountedDevicesValue", "flashTime"});
    const char letter = Letter(Required(entry, place, "letter"), Child(place, "letter"));
    Claim(letter, place);
    auto bridge = std::make_shared<Tk930sBridge>();
    if (const json* v = Member(entry, "inquiry")) Inquiry(*v, Child(place, "inquiry"), *bridge);
    if (const json* v = Member(entry, "flash")) Flash(*v, Child(place, "flash"), *bridge);
    if (const json* v = Member(entry, "cis")) Cis(*v, Child(place, "cis"), *bridge);
    if (const json* v = Member(entry, "registers")) Registers(*v, Child(place, "registers"), *bridge);
    if (const json* v = Member(entry, "faultPlan")) FaultPlan(*v, Child(place, "faultPlan"), *bridge);
    if (const json* v = Member(entry, "cisWritesNotStored"))
      bridge->cisWritesNotStored = Unsigned(*v, Child(place, "cisWritesNotStored"), kMaxCount);
    if (const json* v = Member(entry, "flashTime")) FlashTime(*v, Child(place, "flashTime"), *bridge);
    TargetFaultKeys(entry, place, *bridge);

    ProductState state;
    state.letter = letter;
    state.bridge = bridge;
    if (const json* v = Member(entry, "state")) State(*v, Child(place, "state"), state);

    UsbDrivePlan plan = ProductDrivePlan(letter);
    if (const json* v = Member(entry, "usb")) Usb(*v, Child(place, "usb"), plan);
    plan.mountedDevicesValue = MountedDevicesValue(entry, place);
    AddUsbOpticalDrive(machine, plan, bridge);
    if (const json* v = Member(entry, "aspi")) Aspi(*v, Child(place, "aspi"), letter, bridge);
    info.products.push_back(state);
  }
}

// N is deduced from the bridge's own area, so flash and CIS share this code with their own limits.
// Patches are applied in list order; where two overlap, the later one wins.
template <size_t N>
void Builder::Patches(const json& value, const std::string& place, std::array<uint8_t, N>& area) {
  Array(value, place);
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string patchPlace = Child(place, i);
    CheckObject(value[i], patchPlace, {"offset", "hex"});
    const uint64_t offset =
        Unsigned(Required(value[i], patchPlace, "offset"), Child(patchPlace, "offset"), N);
    const std::vector<uint8_t> bytes =
        Hex(Required(value[i], patchPlace, "hex"), Child(patchPlace, "hex"));
    // The end may equal N but not pass it: with N = 16, two bytes at offset 14 end at 16 and fit,
    // while three end at 17 and are refused. Offset was read with N as its limit, so the sum
    // cannot wrap.
    if (offset + bytes.size() > N) Fail(patchPlace, "patch runs past the end of the area");
    std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

void Builder::FlashTime(const json& value, const std::string& place, Tk930sBridge& bridge) {
  CheckObject(value, place, {"chunkWriteUs", "chunkReadUs", "cisWriteUs"});
  FlashTiming& timing = bridge.flashTime;
  if (const json* v = Member(value, "chunkWriteUs"))
    timing.chunkWriteUs = Unsigned(*v, Child(place, "chunkWriteUs"), kMaxFlashTimeUs);
  if (const json* v = Member(value, "chunkReadUs"))
    timing.chunkReadUs = Unsigned(*v, Child(place, "chunkReadUs"), kMaxFlashTimeUs);
  if (const json* v = Member(value, "cisWriteUs"))
    timing.cisWriteUs = Unsigned(*v, Child(place, "cisWriteUs"), kMaxFlashTimeUs);
}

// The order matters: the file gives the base image, the version is set on top of it, and the
// patches come last, so the bytes they cover win over both.
void Builder::Flash(const json& value, const std::string& place, Tk930sBridge& bridge) {
  CheckObject(value, place, {"file", "version", "patches"});
  if (const json* file = Member(value, "file")) {
    std::string error;
    const std::string path = Resolve(baseDir, String(*file, Child(place, "file")));
    if (!bridge.LoadFlash(path, &error)) Fail(Child(place, "file"), error);
    // The resolved path is recorded, with its place, so that CheckLogPath can refuse a log that
    // would overwrite this file and say where it was named.
    info.inputFiles.push_back({path, Child(place, "file")});
  }
  if (const json* version = Member(value, "version")) {
    const std::array<uint8_t, 4> bytes = Version(*version, Child(place, "version"));
    bridge.SetFlashVersion(bytes.data());
  }
  if (const json* patches = Member(value, "patches")) Patches(*patches, Child(place, "patches"), bridge.flash);
}

void Builder::Cis(const json& value, const std::string& place, Tk930sBridge& bridge) {
  CheckObject(value, place, {"file", "patches"});
  if (const json* file = Member(value, "file")) {
    std::string error;
    const std::string path = Resolve(baseDir, String(*file, Child(place, "file")));
    if (!bridge.LoadCis(path, &error)) Fail(Child(place, "file"), error);
    info.inputFiles.push_back({path, Child(place, "file")});
  }
  // As with flash, patches follow the file so that they change the loaded image.
  if (const json* patches = Member(value, "patches")) Patches(*patches, Child(place, "patches"), bridge.cis);
}

void Builder::Registers(const json& value, const std::string& place, Tk930sBridge& bridge) {
  if (!value.is_object()) WrongType(value, place, "an object of register: value pairs");
  // The keys are addresses, not fixed names, so CheckObject does not fit here; each key is checked
  // as a number instead.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string regPlace = Child(place, it.key());
    // The key is wrapped as a JSON string so that Unsigned reads it in decimal or hex: "16" and
    // "0x10" both give address 16. The limit makes the cast to 32 bits lossless.
    const uint32_t address = static_cast<uint32_t>(Unsigned(json(it.key()), regPlace, 0xFFFFFFFF));
    bridge.SetRegister(address, Byte(it.value(), regPlace));
  }
}

void Builder::State(const json& value, const std::string& place, ProductState& state) {
  CheckObject(value, place, {"flash", "cis", "registers"});
  // AttachProductState builds its error messages from this place, long after the JSON has been
  // read.
  state.statePlace = place;
  // The pointers lead into state, so the loop below fills its paths directly.
  const std::pair<const char*, std::string*> keys[] = {
      {"flash", &state.paths.flash}, {"cis", &state.paths.cis}, {"registers", &state.paths.registers}};
  for (const auto& [key, path] : keys) {
    const json* v = Member(value, key);
    // The path stays empty, which later means that this part is not kept in a file.
    if (v == nullptr) continue;
    const std::string keyPlace = Child(place, key);
    *path = Resolve(baseDir, String(*v, keyPlace));
    // Opened, locked and loaded only when the machine runs
    // (AttachProductState); what can be judged now is judged now.
    std::string reason;
    if (!CheckStatePath(*path, &reason)) Fail(keyPlace, "state file \"" + *path + "\" " + reason);
    // statePaths belongs to the Builder, so a path is refused when used twice within one product
    // or by two products. The stored place lets the message name the first use.
    auto taken = statePaths.find(*path);
    if (taken != statePaths.end()) {
      Fail(keyPlace, "state file \"" + *path + "\" is already used at " + taken->second);
    }
    statePaths[*path] = keyPlace;
  }
}

}  // namespace machine_file

using machine_file::Child;

bool AttachProductState(const MachineFileInfo& info, const StateOptions& options, std::string* error) {
  auto fail = [&](const ProductState& product, StateFiles::Key key, const std::string& why) {
    if (error) {
      *error = "machine file '" + info.path + "', at " +
               Child(product.statePlace, StateFiles::KeyName(key)) + ": " + why;
    }
    return false;
  };
  // Every product's files are locked and loaded before any is written, so
  // that a fault in one leaves no file behind.
  std::vector<std::shared_ptr<StateFiles>> opened(info.products.size());
  for (size_t i = 0; i < info.products.size(); ++i) {
    const ProductState& product = info.products[i];
    const StatePaths& paths = product.paths;
    // opened[i] stays null for a product without state files, and the two loops below skip it by
    // that.
    if (paths.flash.empty() && paths.cis.empty() && paths.registers.empty()) continue;
    StateFiles::Key failed = StateFiles::Key::Flash;
    std::string why;
    opened[i] = StateFiles::Open(paths, *product.bridge, options.waitForLock, &failed, &why);
    // Returning destroys opened, which drops the references to the files of the products before
    // this one.
    if (!opened[i]) return fail(product, failed, why);
  }
  // Starts only once every Open has succeeded; merging it into the loop above would create files
  // before a later product's fault is found.
  for (size_t i = 0; i < info.products.size(); ++i) {
    if (!opened[i]) continue;
    StateFiles::Key failed = StateFiles::Key::Flash;
    std::string why;
    if (!opened[i]->CreateMissing(*info.products[i].bridge, &failed, &why)) {
      return fail(info.products[i], failed, why);
    }
  }
  for (size_t i = 0; i < info.products.size(); ++i) {
    if (!opened[i]) continue;
    const std::shared_ptr<StateFiles> files = opened[i];
    // Copied, because the hook outlives this call and options is only a reference.
    const auto onFailure = options.onSaveFailure;
    // The hook holds the StateFiles by value, which keeps them alive as long as the bridge keeps
    // the hook. The bridge comes in as an argument; capturing its shared pointer here would make
    // it own itself and never be freed.
    info.products[i].bridge->persist = [files, onFailure](const Tk930sBridge& bridge, BridgeOp op) {
      std::string why;
      if (files->Save(op, bridge, &why)) return true;
      // The handler need not return: the emulated program's one ends the process here. If it does
      // return, or none is set, the bridge gets false.
      if (onFailure) onFailure(why);
      return false;
    };
  }
  return true;
}

MachineFileInfo DescribeProducts(const Machine& machine) {
  MachineFileInfo info;
  // One bridge can be both a drive's target and an ASPI target; remembering its address lists it
  // once.
  std::set<const Tk930sBridge*> seen;
  auto add = [&](char letter, const std::shared_ptr<ScsiTarget>& target) {
    auto bridge = std::dynamic_pointer_cast<Tk930sBridge>(target);
    // Targets of other kinds cast to null and are left out; insert reports false for a bridge
    // already listed.
    if (!bridge || !seen.insert(bridge.get()).second) return;
    ProductState state;
    state.letter = letter;
    state.bridge = bridge;
    info.products.push_back(state);
  };
  // Drives go first so that a bridge reachable both ways keeps its drive letter. One found only
  // through ASPI gets letter 0, which the run log shows as an empty string.
  for (const auto& drive : machine.drives) add(drive.first, drive.second.target);
  for (const AspiAdapter& adapter : machine.aspi.adapters) {
    for (const auto& target : adapter.targets) add(0, target.second);
  }
  return info;
}

}  // namespace emu
