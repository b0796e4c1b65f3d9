// Machine files: JSON read with nlohmann-json, checked key by key (unknown
// keys are faults, so that a typo cannot pass silently), and turned into an
// emulated machine with the building blocks of standard_machines.h. Here:
// the top-level keys, the operating system, drives, the registry's mounted
// devices, the device tree and the ASPI manager.
#include "emulator/machine_file.h"

#include <cstdio>

#include "emulator/machine_file_builder.h"
#include "emulator/machine_file_json.h"
#include "emulator/standard_machines.h"

namespace emu {
namespace machine_file {

// The top-level keys, in the order they are read.
void Builder::Build(const json& root) {
  CheckObject(root, "",
              {"os", "windowsVersion", "systemDirectory", "applicationDirectory",
               "currentDirectory", "uiLanguage", "drives", "products", "opticalDrives",
               "mountedDevices", "deviceTree", "aspi", "apiFaults"});
  // Read first, because later steps depend on it: MountedDevicesValue() and AspiManagerKeys() take
  // their defaults from machine.os, and the path of the ASPI library is built from
  // machine.systemDirectory.
  Os(root);
  if (const json* v = Member(root, "drives")) Drives(*v);
  if (const json* v = Member(root, "products")) Products(*v);
  if (const json* v = Member(root, "opticalDrives")) OpticalDrives(*v);
  if (const json* v = Member(root, "mountedDevices")) MountedDevices(*v);
  if (const json* v = Member(root, "deviceTree")) DeviceTreeNodes(*v);
  // Called even without an "aspi" key, then with a null pointer: a 9x machine gets its ASPI
  // library by default.
  AspiManagerKeys(Member(root, "aspi"));
  if (const json* v = Member(root, "apiFaults")) ApiFaultList(*v);
}

void Builder::Os(const json& root) {
  if (const json* os = Member(root, "os")) {
    const std::string family = String(*os, "/os");
    if (family == "9x") {
      // SetWin9x() overwrites the version and the directories, so it must run before the keys
      // below are applied. With "os" as "9x" and only "minor" set to 0 in "windowsVersion", the
      // machine becomes version 4.0, build 2222.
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
void Builder::UiLanguage(const json& value) {
  // name stays empty for a value that is not a string, so a JSON number passes the string cases
  // and reaches Unsigned() below.
  const std::string name = value.is_string() ? value.get<std::string>() : std::string();
  if (name == "ja") {
    machine.uiLanguage = 0x0411;
  } else if (name == "en") {
    machine.uiLanguage = 0x0409;
  } else if (value.is_string() && (name.empty() || name[0] < '0' || name[0] > '9')) {
    Fail("/uiLanguage", "expected \"ja\", \"en\" or a language identifier, found \"" + name + "\"");
  } else {
    // Reached by a JSON number or by a string that starts with a digit, such as "0x0411". The
    // bound 0xFFFF matches the 16-bit field, so the cast cuts nothing off.
    machine.uiLanguage = static_cast<uint16_t>(Unsigned(value, "/uiLanguage", 0xFFFF));
  }
}

// Machine::AddDrive() replaces an entry of the same letter without notice, so a letter described
// twice has to be stopped here. The map keeps the place of the first entry, which the message
// names.
void Builder::Claim(char letter, const std::string& place) {
  auto taken = letters.find(letter);
  if (taken != letters.end()) {
    Fail(place, std::string("drive ") + letter + ": is already described at " + taken->second);
  }
  letters[letter] = place;
}

// Whether the drive gets its value under HKLM\SYSTEM\MountedDevices: on
// NT by default; a real Windows 95/98/Me has no such key, so on 9x only
// when the file asks for it.
bool Builder::MountedDevicesValue(const json& entry, const std::string& place) {
  const json* v = Member(entry, "mountedDevicesValue");
  // A value in the file wins over the default in both directions: false leaves the registry value
  // out on NT, true adds it on 9x.
  return v != nullptr ? Bool(*v, Child(place, "mountedDevicesValue")) : machine.os == OsFamily::NT;
}

void Builder::Drives(const json& list) {
  // The numbers are the Windows DRIVE_* constants.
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
        // The names in kTypes differ, so at most one matches and the letter is claimed once. The
        // loop has no break: a name listed twice would make the second Claim() fail on the letter
        // just taken.
        Claim(letter, place);
        // No target is given, so the drive has a type but nothing behind it for pass-through
        // commands.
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

// Changes only the fields whose keys are present. The others keep what the target already had, so
// an entry may override "vendor" alone.
void Builder::Inquiry(const json& value, const std::string& place, ScsiTarget& target) {
  CheckObject(value, place, {"vendor", "product", "revision", "vendorSpecific", "peripheralType"});
  if (const json* v = Member(value, "vendor")) target.vendor = String(*v, Child(place, "vendor"));
  if (const json* v = Member(value, "product")) target.product = String(*v, Child(place, "product"));
  if (const json* v = Member(value, "revision")) target.revision = String(*v, Child(place, "revision"));
  if (const json* v = Member(value, "vendorSpecific"))
    target.vendorSpecific = String(*v, Child(place, "vendorSpecific"));
  if (const json* v = Member(value, "peripheralType"))
    target.peripheralType = Byte(*v, Child(place, "peripheralType"));
}

// Overrides single fields of a plan, so the caller fills in its defaults first and uses the plan
// afterwards.
void Builder::Usb(const json& value, const std::string& place, UsbDrivePlan& plan) {
  CheckObject(value, place, {"hardwareIds", "deviceField", "instanceField"});
  if (const json* v = Member(value, "hardwareIds"))
    plan.usbHardwareIds = Strings(*v, Child(place, "hardwareIds"));
  if (const json* v = Member(value, "deviceField")) plan.deviceField = String(*v, Child(place, "deviceField"));
  if (const json* v = Member(value, "instanceField"))
    plan.instanceField = String(*v, Child(place, "instanceField"));
}

void Builder::Aspi(const json& value, const std::string& place, char letter,
                   std::shared_ptr<ScsiTarget> target) {
  CheckObject(value, place, {"adapter", "target", "lun"});
  // Adapter and target ID are bounded to 15 and the LUN to 7, so the casts to uint8_t lose
  // nothing. "lun" may be left out and is then 0.
  const uint8_t adapter = static_cast<uint8_t>(
      Unsigned(Required(value, place, "adapter"), Child(place, "adapter"), 15));
  const uint8_t targetId = static_cast<uint8_t>(
      Unsigned(Required(value, place, "target"), Child(place, "target"), 15));
  const uint8_t lun = static_cast<uint8_t>(
      Member(value, "lun") ? Unsigned(value["lun"], Child(place, "lun"), 7) : 0);
  // The size check comes first to keep the index in range; an adapter that is not in the list yet
  // has no targets to clash with. Two entries at adapter 0, target 1 without "lun" both give the
  // key {1, 0}, and the second one fails.
  if (adapter < machine.aspi.adapters.size() &&
      machine.aspi.adapters[adapter].targets.count({targetId, lun}) != 0) {
    Fail(place, "another drive already sits at this adapter, target and LUN");
  }
  AddAspiDrive(machine, letter, std::move(target), adapter, targetId, lun);
}

void Builder::OpticalDrives(const json& list) {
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
      // The key would have no effect on an internal drive, so it is a fault instead of being
      // dropped silently.
      if (Member(entry, "usb")) Fail(Child(place, "usb"), "an internal drive has no USB device");
      drive = AddInternalOpticalDrive(machine, letter, MountedDevicesValue(entry, place));
    } else if (bus == "usb") {
      UsbDrivePlan plan;
      plan.letter = letter;
      plan.usbHardwareIds = {"USB\\VID_FFFF&PID_0001&REV_0100", "USB\\VID_FFFF&PID_0001"};
      plan.deviceField = "CdRom&Ven_Generic&Prod_USB_DVD&Rev_1.00";
      char serial[24];
      // The letter's character code makes the field differ from drive to drive: 'E' is 0x45, which
      // gives FEDCBA987645&0. That is 14 characters and a terminator, within the 24 bytes of the
      // buffer.
      std::snprintf(serial, sizeof serial, "FEDCBA9876%02X&0", static_cast<unsigned>(letter));
      plan.instanceField = serial;
      // Comes after the defaults, which it may replace, and before AddUsbOpticalDrive(), which
      // needs the finished plan.
      if (const json* v = Member(entry, "usb")) Usb(*v, Child(place, "usb"), plan);
      plan.mountedDevicesValue = MountedDevicesValue(entry, place);
      drive = std::make_shared<PlainOpticalDrive>();
      AddUsbOpticalDrive(machine, plan, drive);
    } else {
      // drive is still null on this path, so the lines below rely on Fail() not returning.
      Fail(Child(place, "bus"), "expected \"internal\" or \"usb\", found \"" + bus + "\"");
    }
    // From here on the target is changed through the shared pointer, after it was added. Aspi()
    // passes on the same pointer, so a drive reached over both transports has one identity and one
    // set of faults.
    if (const json* v = Member(entry, "inquiry")) Inquiry(*v, Child(place, "inquiry"), *drive);
    TargetFaultKeys(entry, place, *drive);
    if (const json* v = Member(entry, "aspi")) Aspi(*v, Child(place, "aspi"), letter, drive);
  }
}

void Builder::MountedDevices(const json& list) {
  Array(list, "/mountedDevices");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string place = Child("/mountedDevices", i);
    const json& entry = list[i];
    CheckObject(entry, place, {"letter", "name", "path", "hex", "type"});
    std::string name;
    if (const json* v = Member(entry, "letter")) {
      if (Member(entry, "name")) Fail(place, "give either \"letter\" or \"name\", not both");
      // Letter E gives the value name \DosDevices\E:, the form Windows uses for drive letters. The
      // letter is not claimed, so the entry may concern a drive that is described elsewhere in the
      // file.
      name = std::string("\\DosDevices\\") + Letter(*v, Child(place, "letter")) + ":";
    } else if (const json* n = Member(entry, "name")) {
      name = String(*n, Child(place, "name"));
    } else {
      Fail(place, "missing key \"letter\" or \"name\"");
    }
    std::vector<uint8_t> data;
    if (const json* v = Member(entry, "path")) {
      if (Member(entry, "hex")) Fail(place, "give either \"path\" or \"hex\", not both");
      // "path" is text that is converted to UTF-16LE, while "hex" gives the bytes themselves and
      // so can also hold data that is no valid path.
      data = ToUtf16Le(String(*v, Child(place, "path")));
    } else if (const json* h = Member(entry, "hex")) {
      data = Hex(*h, Child(place, "hex"));
    } else {
      Fail(place, "missing key \"path\" or \"hex\"");
    }
    uint32_t type = 3;  // REG_BINARY
    if (const json* v = Member(entry, "type")) type = static_cast<uint32_t>(Unsigned(*v, Child(place, "type"), 0xFFFFFFFF));
    // The key is created inside the loop, so an empty list does not create it here.
    machine.registry.Create(RegRoot::LocalMachine, "SYSTEM\\MountedDevices")
        .SetValue(name, type, std::move(data));
  }
}

void Builder::DeviceTreeNodes(const json& value) {
  CheckObject(value, "/deviceTree", {"failLocate", "nodes"});
  if (const json* v = Member(value, "failLocate")) machine.devices.failLocate = Bool(*v, "/deviceTree/failLocate");
  const json* nodes = Member(value, "nodes");
  // "nodes" is optional, so that "failLocate" can be given alone.
  if (nodes == nullptr) return;
  Array(*nodes, "/deviceTree/nodes");
  for (size_t i = 0; i < nodes->size(); ++i) {
    const std::string place = Child("/deviceTree/nodes", i);
    const json& entry = (*nodes)[i];
    CheckObject(entry, place, {"id", "parent", "hardwareIds", "rawHardwareIds", "failDeviceId", "failParent"});
    const std::string id = String(Required(entry, place, "id"), Child(place, "id"));
    // DeviceTree::Add() keeps the first node of an ID in its index, so a second one could not be
    // found by ID or named as a parent. The check also covers the root and any node that an
    // earlier step added.
    if (machine.devices.FindByDeviceId(id) != 0) Fail(Child(place, "id"), "device ID \"" + id + "\" exists already");
    uint32_t parent = machine.devices.Root();
    if (const json* v = Member(entry, "parent")) {
      const std::string parentId = String(*v, Child(place, "parent"));
      // Finds only nodes that are already in the tree, so a parent must stand before its children
      // in the list. This also rules out cycles. The result 0 means that no node has the ID.
      parent = machine.devices.FindByDeviceId(parentId);
      if (parent == 0) Fail(Child(place, "parent"), "no node has the device ID \"" + parentId + "\"");
    }
    std::vector<std::string> hardwareIds;
    if (const json* v = Member(entry, "hardwareIds")) hardwareIds = Strings(*v, Child(place, "hardwareIds"));
    const uint32_t node = machine.devices.Add(parent, id, hardwareIds);
    // Points into the tree's vector, which the next Add() may reallocate, so the pointer must not
    // be kept beyond this entry. It is not null, because Add() has just returned this handle.
    DevNode* added = machine.devices.Find(node);
    // When both keys are given, these bytes take the place of the property built from
    // "hardwareIds".
    if (const json* v = Member(entry, "rawHardwareIds")) added->rawHardwareIdProperty = Hex(*v, Child(place, "rawHardwareIds"));
    if (const json* v = Member(entry, "failDeviceId")) added->failDeviceId = Bool(*v, Child(place, "failDeviceId"));
    if (const json* v = Member(entry, "failParent")) added->failParent = Bool(*v, Child(place, "failParent"));
  }
}

void Builder::AspiManagerKeys(const json* value) {
  // By default a 9x machine has the library and an NT machine does not; the "library" key
  // overrides this either way.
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
      // Planted libraries are added whether or not the ASPI library itself gets installed below.
      for (const std::string& path : Strings(*v, "/aspi/plantedLibraries")) PlantLibrary(machine, path);
    }
  }
  if (library) {
    std::string path = machine.systemDirectory;
    if (!path.empty() && path.back() != '\\') path += '\\';
    InstallAspiLibrary(machine, path + "WNASPI32.DLL");
  }
}

}  // namespace machine_file

namespace {

// Looks for forward slashes only: "a/b.json" gives "a" and "b.json" gives ".". "/b.json" needs its
// own case, since the part before the slash would be empty.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

using machine_file::Builder;
using machine_file::FormatFault;
using machine_file::json;
using machine_file::ParseJson;

// Builds into local objects and hands them over only on success: after a fault *info is unchanged
// and the half-built machine is destroyed with its unique_ptr.
std::unique_ptr<Machine> ParseMachineText(const std::string& text, const std::string& name,
                                          const std::string& baseDir, MachineFileInfo* info,
                                          std::string* error) {
  const std::string prefix = "machine file '" + name + "'";
  json root;
  if (!ParseJson(text, prefix, &root, error)) return nullptr;

  auto machine = std::make_unique<Machine>();
  MachineFileInfo built;
  built.path = name;
  Builder builder{*machine, built, baseDir, {}, {}};
  try {
    builder.Build(root);
  } catch (const FormatFault& fault) {
    // For "os" set to "xp" in m.json the message reads: machine file 'm.json', at /os: expected
    // "nt" or "9x", found "xp".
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
  // Swapping with an empty temporary releases the buffer at once; clear() would keep its capacity.
  std::vector<uint8_t>().swap(bytes);  // one copy of the file in memory, not two
  MachineFileInfo parsed;
  std::unique_ptr<Machine> machine = ParseMachineText(text, path, DirectoryOf(path), &parsed, error);
  // The order matters: the optional beforeState hook sees the parsed file before any state is
  // attached, and by returning false it prevents AttachProductState() from running. The first step
  // that fails ends the chain, and the machine is destroyed on return.
  if (!machine || (options.beforeState && !options.beforeState(parsed, error)) ||
      !AttachProductState(parsed, options, error)) {
    return nullptr;
  }
  // Moved out last, because the hook and AttachProductState() still work on parsed; a failed load
  // therefore leaves *info unchanged.
  if (info) *info = std::move(parsed);
  return machine;
}

}  // namespace emu
