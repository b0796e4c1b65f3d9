// Machine files: JSON read with nlohmann-json, checked key by key (unknown
// keys are faults, so that a typo cannot pass silently), and turned into an
// emulated machine with the building blocks of standard_machines.h.
#include "emulator/machine_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "emulator/standard_machines.h"

namespace emu {

namespace {

using nlohmann::json;

// An integer written in the file that fits neither int64 nor uint64 is kept
// as an empty binary value with one of these subtypes (no JSON text yields a
// binary value), so that it is reported as an integer out of range and not
// as the number with a fraction that the parser would make of it.
constexpr uint8_t kPositiveIntegerMarker = 1;
constexpr uint8_t kNegativeIntegerMarker = 2;

// The first fault found; carries the JSON pointer of its place.
struct FormatFault {
  std::string place;
  std::string what;
};

[[noreturn]] void Fail(const std::string& place, const std::string& what) {
  throw FormatFault{place.empty() ? std::string("/") : place, what};
}

std::string Child(const std::string& pointer, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return pointer + "/" + escaped;
}

std::string Child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

const char* TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a number with a fraction";
    case json::value_t::binary:  // an integer that fits no integer type (BoundedDomParser)
      return "an integer";
    case json::value_t::null:
      return "null";
    default:
      return "a value of another kind";
  }
}

[[noreturn]] void WrongType(const json& value, const std::string& place, const char* wanted) {
  Fail(place, std::string("expected ") + wanted + ", found " + TypeName(value));
}

// An object whose keys must all be among the allowed ones.
void CheckObject(const json& value, const std::string& place,
                 std::initializer_list<const char*> allowed) {
  if (!value.is_object()) WrongType(value, place, "an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) {
      std::string list;
      for (const char* key : allowed) list += std::string(list.empty() ? "" : ", ") + key;
      Fail(Child(place, it.key()), "unknown key \"" + it.key() + "\" (known here: " + list + ")");
    }
  }
}

const json* Member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& Required(const json& object, const std::string& place, const char* key) {
  const json* member = Member(object, key);
  if (member == nullptr) Fail(place, std::string("missing key \"") + key + "\"");
  return *member;
}

std::string String(const json& value, const std::string& place) {
  if (!value.is_string()) WrongType(value, place, "a string");
  return value.get<std::string>();
}

bool Bool(const json& value, const std::string& place) {
  if (!value.is_boolean()) WrongType(value, place, "true or false");
  return value.get<bool>();
}

// A non-negative integer: a JSON number, or a string in decimal or 0x hex.
uint64_t Unsigned(const json& value, const std::string& place, uint64_t max) {
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    const int64_t signedValue = value.get<int64_t>();
    if (signedValue < 0) Fail(place, "expected a non-negative integer");
    number = static_cast<uint64_t>(signedValue);
  } else if (value.is_binary()) {
    if (value.get_binary().subtype() == kNegativeIntegerMarker) Fail(place, "expected a non-negative integer");
    Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) Fail(place, "expected an integer, found \"" + text + "\"");
    for (char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) Fail(place, "expected an integer (decimal or 0x hex), found \"" + text + "\"");
      const uint64_t base = hex ? 16 : 10;
      if (number > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
        Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
      }
      number = number * base + static_cast<uint64_t>(digit);
    }
  } else {
    WrongType(value, place, "an integer");
  }
  if (number > max) Fail(place, "integer out of range (at most " + std::to_string(max) + ")");
  return number;
}

// Counts of commands and calls: a 32-bit number, so that a count and the
// occurrence it starts from can never wrap when added.
constexpr uint64_t kMaxCount = 0xFFFFFFFF;

uint8_t Byte(const json& value, const std::string& place) {
  return static_cast<uint8_t>(Unsigned(value, place, 0xFF));
}

std::vector<uint8_t> Hex(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) Fail(place, "expected hexadecimal bytes, found '" + std::string(1, c) + "'");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) Fail(place, "odd number of hexadecimal digits");
  return bytes;
}

std::vector<std::string> Strings(const json& value, const std::string& place) {
  if (!value.is_array()) WrongType(value, place, "an array of strings");
  std::vector<std::string> out;
  for (size_t i = 0; i < value.size(); ++i) out.push_back(String(value[i], Child(place, i)));
  return out;
}

const json& Array(const json& value, const std::string& place) {
  if (!value.is_array()) WrongType(value, place, "an array");
  return value;
}

char Letter(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  if (text.size() != 1 || text[0] < 'A' || text[0] > 'Z') {
    Fail(place, "expected a drive letter from \"A\" to \"Z\", found \"" + text + "\"");
  }
  return text[0];
}

// "3.20.12.5": the four version bytes as the updater prints them.
std::array<uint8_t, 4> Version(const json& value, const std::string& place) {
  const std::string text = String(value, place);
  std::array<uint8_t, 4> version{};
  size_t field = 0;
  unsigned current = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c == '.') {
      if (digits == 0 || field >= 4) field = 5;
      if (field >= 4) break;
      version[field++] = static_cast<uint8_t>(current);
      current = 0;
      digits = 0;
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || ++digits > 2) {
      field = 5;
      break;
    }
    current = current * 16 + static_cast<unsigned>(digit);
  }
  if (field != 4) {
    Fail(place, "expected a version of four hexadecimal bytes such as \"3.20.12.5\", found \"" +
                    text + "\"");
  }
  return version;
}

template <typename Enum>
Enum Named(const json& value, const std::string& place, Enum last, const char* (*name)(Enum)) {
  const std::string text = String(value, place);
  std::string list;
  for (int i = 0; i <= static_cast<int>(last); ++i) {
    const Enum candidate = static_cast<Enum>(i);
    if (text == name(candidate)) return candidate;
    list += std::string(list.empty() ? "" : ", ") + name(candidate);
  }
  Fail(place, "unknown name \"" + text + "\" (known: " + list + ")");
}

const char* ApiName(Api api) { return ToString(api); }
const char* OpName(BridgeOp op) { return ToString(op); }
const char* ActionName(FaultAction action) { return ToString(action); }

std::string Resolve(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

struct Builder {
  Machine& machine;
  MachineFileInfo& info;
  std::string baseDir;
  std::map<char, std::string> letters;  // letter -> place that claimed it
  std::map<std::string, std::string> statePaths;  // state file -> place that names it

  void Claim(char letter, const std::string& place) {
    auto taken = letters.find(letter);
    if (taken != letters.end()) {
      Fail(place, std::string("drive ") + letter + ": is already described at " + taken->second);
    }
    letters[letter] = place;
  }

  // Whether the drive gets its value under HKLM\SYSTEM\MountedDevices: on
  // NT by default; a real Windows 95/98/Me has no such key, so on 9x only
  // when the file asks for it.
  bool MountedDevicesValue(const json& entry, const std::string& place) {
    const json* v = Member(entry, "mountedDevicesValue");
    return v != nullptr ? Bool(*v, Child(place, "mountedDevicesValue")) : machine.os == OsFamily::NT;
  }

  void Os(const json& root) {
    if (const json* os = Member(root, "os")) {
      const std::string family = String(*os, "/os");
      if (family == "9x") {
        machine.SetWin9x();
      } else if (family != "nt") {
        Fail("/os", "expected \"nt\" or \"9x\", found \"" + family + "\"");
      }
    }
    if (const json* version = Member(root, "windowsVersion")) {
      CheckObject(*version, "/windowsVersion", {"major", "minor", "build"});
      if (const json* v = Member(*version, "major"))
        machine.majorVersion = static_cast<uint32_t>(Unsigned(*v, "/windowsVersion/major", 0xFFFFFFFF));
      if (const json* v = Member(*version, "minor"))
        machine.minorVersion = static_cast<uint32_t>(Unsigned(*v, "/windowsVersion/minor", 0xFFFFFFFF));
      if (const json* v = Member(*version, "build"))
        machine.buildNumber = static_cast<uint32_t>(Unsigned(*v, "/windowsVersion/build", 0xFFFFFFFF));
    }
    if (const json* dir = Member(root, "systemDirectory"))
      machine.systemDirectory = String(*dir, "/systemDirectory");
    if (const json* dir = Member(root, "applicationDirectory"))
      machine.applicationDirectory = String(*dir, "/applicationDirectory");
    if (const json* dir = Member(root, "currentDirectory"))
      machine.currentDirectory = String(*dir, "/currentDirectory");
    if (const json* language = Member(root, "uiLanguage")) UiLanguage(*language);
  }

  // "ja", "en" or a language identifier (0x0411, 1033).
  void UiLanguage(const json& value) {
    const std::string name = value.is_string() ? value.get<std::string>() : std::string();
    if (name == "ja") {
      machine.uiLanguage = 0x0411;
    } else if (name == "en") {
      machine.uiLanguage = 0x0409;
    } else if (value.is_string() && (name.empty() || name[0] < '0' || name[0] > '9')) {
      Fail("/uiLanguage", "expected \"ja\", \"en\" or a language identifier, found \"" + name + "\"");
    } else {
      machine.uiLanguage = static_cast<uint16_t>(Unsigned(value, "/uiLanguage", 0xFFFF));
    }
  }

  void Drives(const json& list) {
    static const std::pair<const char*, uint32_t> kTypes[] = {
        {"unknown", 0}, {"no-root-dir", 1}, {"removable", 2}, {"fixed", 3},
        {"remote", 4},  {"cdrom", 5},       {"ramdisk", 6},
    };
    Array(list, "/drives");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = Child("/drives", i);
      CheckObject(list[i], place, {"letter", "type"});
      const char letter = Letter(Required(list[i], place, "letter"), Child(place, "letter"));
      const std::string typePlace = Child(place, "type");
      const std::string type = String(Required(list[i], place, "type"), typePlace);
      bool found = false;
      for (const auto& known : kTypes) {
        if (type == known.first) {
          Claim(letter, place);
          machine.AddDrive(letter, known.second);
          found = true;
        }
      }
      if (!found) {
        Fail(typePlace, "unknown drive type \"" + type +
                            "\" (known: unknown, no-root-dir, removable, fixed, remote, cdrom, "
                            "ramdisk)");
      }
    }
  }

  void Inquiry(const json& value, const std::string& place, ScsiTarget& target) {
    CheckObject(value, place, {"vendor", "product", "revision", "vendorSpecific", "peripheralType"});
    if (const json* v = Member(value, "vendor")) target.vendor = String(*v, Child(place, "vendor"));
    if (const json* v = Member(value, "product")) target.product = String(*v, Child(place, "product"));
    if (const json* v = Member(value, "revision")) target.revision = String(*v, Child(place, "revision"));
    if (const json* v = Member(value, "vendorSpecific"))
      target.vendorSpecific = String(*v, Child(place, "vendorSpecific"));
    if (const json* v = Member(value, "peripheralType"))
      target.peripheralType = Byte(*v, Child(place, "peripheralType"));
  }

  void TargetFaultKeys(const json& value, const std::string& place, ScsiTarget& target) {
    if (const json* v = Member(value, "absent")) target.faults.absent = Bool(*v, Child(place, "absent"));
    if (const json* v = Member(value, "failDelivery"))
      target.faults.failDelivery = Bool(*v, Child(place, "failDelivery"));
    if (const json* v = Member(value, "goneAfterCommands"))
      target.faults.goneAfterCommands = Unsigned(*v, Child(place, "goneAfterCommands"), kMaxCount);
  }

  void Usb(const json& value, const std::string& place, UsbDrivePlan& plan) {
    CheckObject(value, place, {"hardwareIds", "deviceField", "instanceField"});
    if (const json* v = Member(value, "hardwareIds"))
      plan.usbHardwareIds = Strings(*v, Child(place, "hardwareIds"));
    if (const json* v = Member(value, "deviceField")) plan.deviceField = String(*v, Child(place, "deviceField"));
    if (const json* v = Member(value, "instanceField"))
      plan.instanceField = String(*v, Child(place, "instanceField"));
  }

  void Aspi(const json& value, const std::string& place, char letter,
            std::shared_ptr<ScsiTarget> target) {
    CheckObject(value, place, {"adapter", "target", "lun"});
    const uint8_t adapter = static_cast<uint8_t>(
        Unsigned(Required(value, place, "adapter"), Child(place, "adapter"), 15));
    const uint8_t targetId = static_cast<uint8_t>(
        Unsigned(Required(value, place, "target"), Child(place, "target"), 15));
    const uint8_t lun = static_cast<uint8_t>(
        Member(value, "lun") ? Unsigned(value["lun"], Child(place, "lun"), 7) : 0);
    if (adapter < machine.aspi.adapters.size() &&
        machine.aspi.adapters[adapter].targets.count({targetId, lun}) != 0) {
      Fail(place, "another drive already sits at this adapter, target and LUN");
    }
    AddAspiDrive(machine, letter, std::move(target), adapter, targetId, lun);
  }

  template <size_t N>
  void Patches(const json& value, const std::string& place, std::array<uint8_t, N>& area) {
    Array(value, place);
    for (size_t i = 0; i < value.size(); ++i) {
      const std::string patchPlace = Child(place, i);
      CheckObject(value[i], patchPlace, {"offset", "hex"});
      const uint64_t offset =
          Unsigned(Required(value[i], patchPlace, "offset"), Child(patchPlace, "offset"), N);
      const std::vector<uint8_t> bytes =
          Hex(Required(value[i], patchPlace, "hex"), Child(patchPlace, "hex"));
      if (offset + bytes.size() > N) Fail(patchPlace, "patch runs past the end of the area");
      std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
    }
  }

  void Flash(const json& value, const std::string& place, Tk930sBridge& bridge) {
    CheckObject(value, place, {"file", "version", "patches"});
    if (const json* file = Member(value, "file")) {
      std::string error;
      const std::string path = Resolve(baseDir, String(*file, Child(place, "file")));
      if (!bridge.LoadFlash(path, &error)) Fail(Child(place, "file"), error);
      info.inputFiles.push_back({path, Child(place, "file")});
    }
    if (const json* version = Member(value, "version")) {
      const std::array<uint8_t, 4> bytes = Version(*version, Child(place, "version"));
      bridge.SetFlashVersion(bytes.data());
    }
    if (const json* patches = Member(value, "patches")) Patches(*patches, Child(place, "patches"), bridge.flash);
  }

  void Cis(const json& value, const std::string& place, Tk930sBridge& bridge) {
    CheckObject(value, place, {"file", "patches"});
    if (const json* file = Member(value, "file")) {
      std::string error;
      const std::string path = Resolve(baseDir, String(*file, Child(place, "file")));
      if (!bridge.LoadCis(path, &error)) Fail(Child(place, "file"), error);
      info.inputFiles.push_back({path, Child(place, "file")});
    }
    if (const json* patches = Member(value, "patches")) Patches(*patches, Child(place, "patches"), bridge.cis);
  }

  void Registers(const json& value, const std::string& place, Tk930sBridge& bridge) {
    if (!value.is_object()) WrongType(value, place, "an object of register: value pairs");
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string regPlace = Child(place, it.key());
      const uint32_t address = static_cast<uint32_t>(Unsigned(json(it.key()), regPlace, 0xFFFFFFFF));
      bridge.SetRegister(address, Byte(it.value(), regPlace));
    }
  }

  void FaultPlan(const json& value, const std::string& place, Tk930sBridge& bridge) {
    Array(value, place);
    for (size_t i = 0; i < value.size(); ++i) {
      const std::string faultPlace = Child(place, i);
      const json& entry = value[i];
      CheckObject(entry, faultPlace,
                  {"op", "occurrence", "count", "action", "status", "senseKey", "asc", "ascq",
                   "flipOffset"});
      BridgeFault fault;
      if (const json* v = Member(entry, "op"))
        fault.op = Named(*v, Child(faultPlace, "op"), BridgeOp::FlashRead, OpName);
      if (const json* v = Member(entry, "occurrence")) {
        fault.occurrence = Unsigned(*v, Child(faultPlace, "occurrence"), kMaxCount);
        if (fault.occurrence == 0) Fail(Child(faultPlace, "occurrence"), "occurrences count from 1");
      }
      if (const json* v = Member(entry, "count")) fault.count = Unsigned(*v, Child(faultPlace, "count"), kMaxCount);
      if (const json* v = Member(entry, "action"))
        fault.action = Named(*v, Child(faultPlace, "action"), FaultAction::FlipByte, ActionName);
      if (const json* v = Member(entry, "status")) fault.status = Byte(*v, Child(faultPlace, "status"));
      if (const json* v = Member(entry, "senseKey")) fault.senseKey = Byte(*v, Child(faultPlace, "senseKey"));
      if (const json* v = Member(entry, "asc")) fault.asc = Byte(*v, Child(faultPlace, "asc"));
      if (const json* v = Member(entry, "ascq")) fault.ascq = Byte(*v, Child(faultPlace, "ascq"));
      if (const json* v = Member(entry, "flipOffset"))
        fault.flipOffset = static_cast<uint32_t>(Unsigned(*v, Child(faultPlace, "flipOffset"), 0xFFFFFFFF));
      bridge.faultPlan.push_back(fault);
    }
  }

  void State(const json& value, const std::string& place, ProductState& state) {
    CheckObject(value, place, {"flash", "cis", "registers"});
    state.statePlace = place;
    const std::pair<const char*, std::string*> keys[] = {
        {"flash", &state.paths.flash}, {"cis", &state.paths.cis}, {"registers", &state.paths.registers}};
    for (const auto& [key, path] : keys) {
      const json* v = Member(value, key);
      if (v == nullptr) continue;
      const std::string keyPlace = Child(place, key);
      *path = Resolve(baseDir, String(*v, keyPlace));
      // Opened, locked and loaded only when the machine runs
      // (AttachProductState); what can be judged now is judged now.
      std::string reason;
      if (!CheckStatePath(*path, &reason)) Fail(keyPlace, "state file \"" + *path + "\" " + reason);
      auto taken = statePaths.find(*path);
      if (taken != statePaths.end()) {
        Fail(keyPlace, "state file \"" + *path + "\" is already used at " + taken->second);
      }
      statePaths[*path] = keyPlace;
    }
  }

  void Products(const json& list) {
    Array(list, "/products");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = Child("/products", i);
      const json& entry = list[i];
      CheckObject(entry, place,
                  {"letter", "usb", "inquiry", "flash", "cis", "registers", "faultPlan",
                   "cisWritesNotStored", "absent", "failDelivery", "goneAfterCommands", "state",
                   "aspi", "mountedDevicesValue"});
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

  void OpticalDrives(const json& list) {
    Array(list, "/opticalDrives");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = Child("/opticalDrives", i);
      const json& entry = list[i];
      CheckObject(entry, place,
                  {"letter", "bus", "usb", "inquiry", "absent", "failDelivery", "goneAfterCommands",
                   "aspi", "mountedDevicesValue"});
      const char letter = Letter(Required(entry, place, "letter"), Child(place, "letter"));
      Claim(letter, place);
      std::string bus = "internal";
      if (const json* v = Member(entry, "bus")) bus = String(*v, Child(place, "bus"));
      std::shared_ptr<ScsiTarget> drive;
      if (bus == "internal") {
        if (Member(entry, "usb")) Fail(Child(place, "usb"), "an internal drive has no USB device");
        drive = AddInternalOpticalDrive(machine, letter, MountedDevicesValue(entry, place));
      } else if (bus == "usb") {
        UsbDrivePlan plan;
        plan.letter = letter;
        plan.usbHardwareIds = {"USB\\VID_FFFF&PID_0001&REV_0100", "USB\\VID_FFFF&PID_0001"};
        plan.deviceField = "CdRom&Ven_Generic&Prod_USB_DVD&Rev_1.00";
        char serial[24];
        std::snprintf(serial, sizeof serial, "FEDCBA9876%02X&0", static_cast<unsigned>(letter));
        plan.instanceField = serial;
        if (const json* v = Member(entry, "usb")) Usb(*v, Child(place, "usb"), plan);
        plan.mountedDevicesValue = MountedDevicesValue(entry, place);
        drive = std::make_shared<PlainOpticalDrive>();
        AddUsbOpticalDrive(machine, plan, drive);
      } else {
        Fail(Child(place, "bus"), "expected \"internal\" or \"usb\", found \"" + bus + "\"");
      }
      if (const json* v = Member(entry, "inquiry")) Inquiry(*v, Child(place, "inquiry"), *drive);
      TargetFaultKeys(entry, place, *drive);
      if (const json* v = Member(entry, "aspi")) Aspi(*v, Child(place, "aspi"), letter, drive);
    }
  }

  void MountedDevices(const json& list) {
    Array(list, "/mountedDevices");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = Child("/mountedDevices", i);
      const json& entry = list[i];
      CheckObject(entry, place, {"letter", "name", "path", "hex", "type"});
      std::string name;
      if (const json* v = Member(entry, "letter")) {
        if (Member(entry, "name")) Fail(place, "give either \"letter\" or \"name\", not both");
        name = std::string("\\DosDevices\\") + Letter(*v, Child(place, "letter")) + ":";
      } else if (const json* n = Member(entry, "name")) {
        name = String(*n, Child(place, "name"));
      } else {
        Fail(place, "missing key \"letter\" or \"name\"");
      }
      std::vector<uint8_t> data;
      if (const json* v = Member(entry, "path")) {
        if (Member(entry, "hex")) Fail(place, "give either \"path\" or \"hex\", not both");
        data = ToUtf16Le(String(*v, Child(place, "path")));
      } else if (const json* h = Member(entry, "hex")) {
        data = Hex(*h, Child(place, "hex"));
      } else {
        Fail(place, "missing key \"path\" or \"hex\"");
      }
      uint32_t type = 3;  // REG_BINARY
      if (const json* v = Member(entry, "type")) type = static_cast<uint32_t>(Unsigned(*v, Child(place, "type"), 0xFFFFFFFF));
      machine.registry.Create(RegRoot::LocalMachine, "SYSTEM\\MountedDevices")
          .SetValue(name, type, std::move(data));
    }
  }

  void DeviceTreeNodes(const json& value) {
    CheckObject(value, "/deviceTree", {"failLocate", "nodes"});
    if (const json* v = Member(value, "failLocate")) machine.devices.failLocate = Bool(*v, "/deviceTree/failLocate");
    const json* nodes = Member(value, "nodes");
    if (nodes == nullptr) return;
    Array(*nodes, "/deviceTree/nodes");
    for (size_t i = 0; i < nodes->size(); ++i) {
      const std::string place = Child("/deviceTree/nodes", i);
      const json& entry = (*nodes)[i];
      CheckObject(entry, place, {"id", "parent", "hardwareIds", "rawHardwareIds", "failDeviceId", "failParent"});
      const std::string id = String(Required(entry, place, "id"), Child(place, "id"));
      if (machine.devices.FindByDeviceId(id) != 0) Fail(Child(place, "id"), "device ID \"" + id + "\" exists already");
      uint32_t parent = machine.devices.Root();
      if (const json* v = Member(entry, "parent")) {
        const std::string parentId = String(*v, Child(place, "parent"));
        parent = machine.devices.FindByDeviceId(parentId);
        if (parent == 0) Fail(Child(place, "parent"), "no node has the device ID \"" + parentId + "\"");
      }
      std::vector<std::string> hardwareIds;
      if (const json* v = Member(entry, "hardwareIds")) hardwareIds = Strings(*v, Child(place, "hardwareIds"));
      const uint32_t node = machine.devices.Add(parent, id, hardwareIds);
      DevNode* added = machine.devices.Find(node);
      if (const json* v = Member(entry, "rawHardwareIds")) added->rawHardwareIdProperty = Hex(*v, Child(place, "rawHardwareIds"));
      if (const json* v = Member(entry, "failDeviceId")) added->failDeviceId = Bool(*v, Child(place, "failDeviceId"));
      if (const json* v = Member(entry, "failParent")) added->failParent = Bool(*v, Child(place, "failParent"));
    }
  }

  void AspiManagerKeys(const json* value) {
    bool library = machine.os == OsFamily::Win9x;
    if (value != nullptr) {
      CheckObject(*value, "/aspi",
                  {"library", "completion", "supportInfoHigh", "exportSupportInfo",
                   "exportSendCommand", "plantedLibraries"});
      if (const json* v = Member(*value, "library")) library = Bool(*v, "/aspi/library");
      if (const json* v = Member(*value, "completion")) {
        const std::string mode = String(*v, "/aspi/completion");
        if (mode == "immediate") {
          machine.aspi.completion = AspiCompletion::Immediate;
        } else if (mode == "pending") {
          machine.aspi.completion = AspiCompletion::Pending;
        } else if (mode == "never") {
          machine.aspi.completion = AspiCompletion::Never;
        } else {
          Fail("/aspi/completion", "expected \"immediate\", \"pending\" or \"never\", found \"" + mode + "\"");
        }
      }
      if (const json* v = Member(*value, "supportInfoHigh"))
        machine.aspi.supportInfoHigh = static_cast<uint32_t>(Unsigned(*v, "/aspi/supportInfoHigh", 0xFFFFFF00));
      if (const json* v = Member(*value, "exportSupportInfo"))
        machine.aspi.exportSupportInfo = Bool(*v, "/aspi/exportSupportInfo");
      if (const json* v = Member(*value, "exportSendCommand"))
        machine.aspi.exportSendCommand = Bool(*v, "/aspi/exportSendCommand");
      if (const json* v = Member(*value, "plantedLibraries")) {
        for (const std::string& path : Strings(*v, "/aspi/plantedLibraries")) PlantLibrary(machine, path);
      }
    }
    if (library) {
      std::string path = machine.systemDirectory;
      if (!path.empty() && path.back() != '\\') path += '\\';
      InstallAspiLibrary(machine, path + "WNASPI32.DLL");
    }
  }

  void ApiFaultList(const json& list) {
    Array(list, "/apiFaults");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string place = Child("/apiFaults", i);
      const json& entry = list[i];
      CheckObject(entry, place, {"api", "from", "count", "always"});
      const Api api = Named(Required(entry, place, "api"), Child(place, "api"),
                            static_cast<Api>(static_cast<int>(Api::Count) - 1), ApiName);
      bool always = false;
      if (const json* v = Member(entry, "always")) always = Bool(*v, Child(place, "always"));
      if (always) {
        if (Member(entry, "from") || Member(entry, "count")) {
          Fail(place, "\"always\" takes no \"from\" or \"count\"");
        }
        machine.faults.FailAlways(api);
        continue;
      }
      uint64_t from = 1;
      uint64_t count = 1;
      if (const json* v = Member(entry, "from")) from = Unsigned(*v, Child(place, "from"), kMaxCount);
      if (const json* v = Member(entry, "count")) count = Unsigned(*v, Child(place, "count"), kMaxCount);
      if (from == 0) Fail(Child(place, "from"), "calls count from 1");
      if (count == 0) Fail(Child(place, "count"), "at least one call fails; use \"always\" for every call");
      machine.faults.Fail(api, from, count);
    }
  }

  void Build(const json& root) {
    CheckObject(root, "",
                {"os", "windowsVersion", "systemDirectory", "applicationDirectory",
                 "currentDirectory", "uiLanguage", "drives", "products", "opticalDrives", "mountedDevices",
                 "deviceTree", "aspi", "apiFaults"});
    Os(root);
    if (const json* v = Member(root, "drives")) Drives(*v);
    if (const json* v = Member(root, "products")) Products(*v);
    if (const json* v = Member(root, "opticalDrives")) OpticalDrives(*v);
    if (const json* v = Member(root, "mountedDevices")) MountedDevices(*v);
    if (const json* v = Member(root, "deviceTree")) DeviceTreeNodes(*v);
    AspiManagerKeys(Member(root, "aspi"));
    if (const json* v = Member(root, "apiFaults")) ApiFaultList(*v);
  }
};

// Line and column (both from 1) of a byte offset.
void LineColumn(const std::string& text, size_t offset, size_t* line, size_t* column) {
  *line = 1;
  *column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The structure of JSON text as the parser reads it, over the part of the
// text that the parser has accepted: visit(mark, start) gets each bracket
// ('{', '[', '}', ']') and comma outside strings and comments, and each
// string ('"', with end one past its closing quote); it returns false to end
// the walk.
template <typename Visit>
void WalkStructure(const std::string& text, Visit&& visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') break;  // where the parser's input ends too
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // As the parser has it, a line comment ends at a line feed or a
      // carriage return.
      const size_t end = text.find_first_of("\n\r", i);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == '"') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (!visit('"', start, std::min(i + 1, text.size()))) return;
    } else if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',') {
      if (!visit(c, i, i + 1)) return;
    }
  }
}

// Where the first array or object deeper than limit levels opens.
size_t FindTooDeep(const std::string& text, size_t limit) {
  size_t depth = 0;
  size_t found = 0;
  WalkStructure(text, [&](char mark, size_t start, size_t) {
    if (mark == '{' || mark == '[') {
      if (++depth > limit) {
        found = start;
        return false;
      }
    } else if ((mark == '}' || mark == ']') && depth > 0) {
      --depth;
    }
    return true;
  });
  return found;
}

// The JSON parser keeps the last of two equal keys in an object. A second
// pass over the text, which the parser has accepted, finds the first
// duplicate: where it is, and where its first use was.
struct DuplicateKey {
  std::string place;  // JSON pointer
  size_t offset = 0;       // of the duplicate
  size_t firstOffset = 0;  // of the first use
};

bool FindDuplicateKey(const std::string& text, DuplicateKey* found) {
  // One frame per open array or object. A frame keeps the key or index that
  // its current member sits at, not a whole JSON pointer, so that memory
  // stays linear in the text; the pointer is built only for the message.
  struct Frame {
    bool object = false;
    size_t index = 0;          // array: the element being read
    bool expectKey = false;    // object: the next string is a key
    std::string key;           // object: the last key read
    std::map<std::string, size_t> keys;  // object: key -> offset
  };
  std::vector<Frame> stack;
  bool duplicate = false;
  WalkStructure(text, [&](char mark, size_t start, size_t end) {
    if (mark == '"') {
      if (stack.empty() || !stack.back().object || !stack.back().expectKey) return true;
      Frame& frame = stack.back();
      const std::string raw = text.substr(start, end - start);
      try {
        frame.key = json::parse(raw).get<std::string>();  // escapes decoded
      } catch (const json::exception&) {
        frame.key = raw;
      }
      frame.expectKey = false;
      auto first = frame.keys.find(frame.key);
      if (first != frame.keys.end()) {
        for (const Frame& outer : stack) {
          found->place = outer.object ? Child(found->place, outer.key) : Child(found->place, outer.index);
        }
        found->offset = start;
        found->firstOffset = first->second;
        duplicate = true;
        return false;
      }
      frame.keys.emplace(frame.key, start);
    } else if (mark == '{' || mark == '[') {
      Frame frame;
      frame.object = mark == '{';
      frame.expectKey = frame.object;
      stack.push_back(std::move(frame));
    } else if (mark == '}' || mark == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (mark == ',' && !stack.empty()) {
      if (stack.back().object) {
        stack.back().expectKey = true;
      } else {
        ++stack.back().index;
      }
    }
    return true;
  });
  return duplicate;
}

// The parser's own tree builder with two changes. Arrays and objects nested
// deeper than kMaxMachineFileNesting end the parse: the parser sets no bound
// of its own, and a file of nothing but brackets would cost many times its
// size. An integer too large for any integer type becomes a marker (above)
// instead of a floating-point number.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit BoundedDomParser(json& root) : Base(root, /*allow_exceptions=*/true) {}

  bool start_object(std::size_t length) { return Enter() && Base::start_object(length); }
  bool start_array(std::size_t length) { return Enter() && Base::start_array(length); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool number_float(number_float_t value, const string_t& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      json::binary_t marker(std::vector<uint8_t>{},
                            !text.empty() && text[0] == '-' ? kNegativeIntegerMarker : kPositiveIntegerMarker);
      return Base::binary(marker);
    }
    return Base::number_float(value, text);
  }

 private:
  bool Enter() {
    if (depth_ >= kMaxMachineFileNesting) return false;
    ++depth_;
    return true;
  }

  size_t depth_ = 0;
};

std::string Position(const std::string& text, size_t offset) {
  size_t line = 0;
  size_t column = 0;
  LineColumn(text, offset, &line, &column);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::unique_ptr<Machine> ParseMachineText(const std::string& text, const std::string& name,
                                          const std::string& baseDir, MachineFileInfo* info,
                                          std::string* error) {
  const std::string prefix = "machine file '" + name + "'";
  json root;
  try {
    BoundedDomParser parser(root);
    if (!json::sax_parse(text, &parser, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/true)) {
      // Only the depth bound ends a parse without an exception.
      if (error) {
        *error = prefix + ", " + Position(text, FindTooDeep(text, kMaxMachineFileNesting)) +
                 ": arrays and objects nested deeper than " + std::to_string(kMaxMachineFileNesting) +
                 " levels";
      }
      return nullptr;
    }
  } catch (const json::parse_error& e) {
    size_t line = 0;
    size_t column = 0;
    // The parser reports the byte after the one it stopped at.
    LineColumn(text, e.byte > 0 ? e.byte - 1 : 0, &line, &column);
    std::string detail = e.what();
    const size_t colon = detail.find(": ", detail.find("column"));
    if (colon != std::string::npos) detail = detail.substr(colon + 2);
    if (error) {
      *error = prefix + ", line " + std::to_string(line) + ", column " + std::to_string(column) +
               ": syntax error: " + detail;
    }
    return nullptr;
  } catch (const json::exception& e) {
    // A number too large for any JSON number type (out_of_range 406) is
    // reported without a place; written as an integer, it is out of range
    // as any integer past 64 bits is.
    std::string detail = e.what();
    const size_t bracket = detail.find("] ");
    if (bracket != std::string::npos) detail = detail.substr(bracket + 2);
    const std::string overflow = "number overflow parsing '";
    if (e.id == 406 && detail.rfind(overflow, 0) == 0 && detail.size() > overflow.size() + 1) {
      const std::string number = detail.substr(overflow.size(), detail.size() - overflow.size() - 1);
      const size_t digits = number[0] == '-' ? 1 : 0;
      if (number.size() > digits && number.find_first_not_of("0123456789", digits) == std::string::npos) {
        if (error) *error = prefix + ": integer out of range: " + number;
        return nullptr;
      }
    }
    if (error) *error = prefix + ": syntax error: " + detail;
    return nullptr;
  }

  DuplicateKey duplicate;
  if (root.is_object() && FindDuplicateKey(text, &duplicate)) {
    if (error) {
      *error = prefix + ", " + Position(text, duplicate.offset) + ": duplicate key at " +
               duplicate.place + " (first at " + Position(text, duplicate.firstOffset) + ")";
    }
    return nullptr;
  }

  auto machine = std::make_unique<Machine>();
  MachineFileInfo built;
  built.path = name;
  Builder builder{*machine, built, baseDir, {}, {}};
  try {
    builder.Build(root);
  } catch (const FormatFault& fault) {
    if (error) *error = prefix + ", at " + fault.place + ": " + fault.what;
    return nullptr;
  }
  if (info) *info = std::move(built);
  return machine;
}

std::unique_ptr<Machine> LoadMachineFile(const std::string& path, MachineFileInfo* info,
                                         std::string* error, const StateOptions& options) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadRegularFile(path, kMaxMachineFileSize, &bytes, &reason)) {
    if (error) *error = "machine file '" + path + "' " + reason;
    return nullptr;
  }
  std::string text(bytes.begin(), bytes.end());
  std::vector<uint8_t>().swap(bytes);  // one copy of the file in memory, not two
  MachineFileInfo parsed;
  std::unique_ptr<Machine> machine = ParseMachineText(text, path, DirectoryOf(path), &parsed, error);
  if (!machine || (options.beforeState && !options.beforeState(parsed, error)) ||
      !AttachProductState(parsed, options, error)) {
    return nullptr;
  }
  if (info) *info = std::move(parsed);
  return machine;
}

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
    if (paths.flash.empty() && paths.cis.empty() && paths.registers.empty()) continue;
    StateFiles::Key failed = StateFiles::Key::Flash;
    std::string why;
    opened[i] = StateFiles::Open(paths, *product.bridge, options.waitForLock, &failed, &why);
    if (!opened[i]) return fail(product, failed, why);
  }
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
    const auto onFailure = options.onSaveFailure;
    info.products[i].bridge->persist = [files, onFailure](const Tk930sBridge& bridge, BridgeOp op) {
      std::string why;
      if (files->Save(op, bridge, &why)) return true;
      if (onFailure) onFailure(why);
      return false;
    };
  }
  return true;
}

MachineFileInfo DescribeProducts(const Machine& machine) {
  MachineFileInfo info;
  std::set<const Tk930sBridge*> seen;
  auto add = [&](char letter, const std::shared_ptr<ScsiTarget>& target) {
    auto bridge = std::dynamic_pointer_cast<Tk930sBridge>(target);
    if (!bridge || !seen.insert(bridge.get()).second) return;
    ProductState state;
    state.letter = letter;
    state.bridge = bridge;
    info.products.push_back(state);
  };
  for (const auto& drive : machine.drives) add(drive.first, drive.second.target);
  for (const AspiAdapter& adapter : machine.aspi.adapters) {
    for (const auto& target : adapter.targets) add(0, target.second);
  }
  return info;
}

}  // namespace emu
