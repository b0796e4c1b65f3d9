#include "emulator/standard_machines.h"

#include <cctype>
#include <cstdio>

namespace emu {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Always returns exactly width characters: "GENERIC" at width 8 gains one space, and longer text
// is cut.
std::string Padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

constexpr const char* kCdRomInterfaceGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

bool HasMountedDevicesValue(const Machine& machine, std::optional<bool> asked) {
  // An explicit answer wins, even false on NT; the system family decides only when it is unset.
  return asked.value_or(machine.os == OsFamily::NT);
}

}  // namespace

uint32_t UsbRootHub(Machine& machine) {
  const std::string hubId = "USB\\ROOT_HUB30\\4&2A5B3C1D&0&0";
  // The fixed ID lets later USB drives share one hub. A result of 0 means not found, so it cannot
  // be a usable node here.
  if (uint32_t hub = machine.devices.FindByDeviceId(hubId)) return hub;
  const uint32_t controller = machine.devices.Add(
      machine.devices.Root(), "PCI\\VEN_ABCD&DEV_0001&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
      {"PCI\\VEN_ABCD&DEV_0001&REV_10", "PCI\\VEN_ABCD&DEV_0001"});
  return machine.devices.Add(controller, hubId, {"USB\\ROOT_HUB30&VIDABCD&PID2000&REV0000"});
}

uint32_t AddUsbOpticalDrive(Machine& machine, const UsbDrivePlan& plan,
                            std::shared_ptr<ScsiTarget> target) {
  const uint32_t hub = UsbRootHub(machine);
  // The fallback also keeps front() from being called on an empty list.
  std::string usbId = plan.usbHardwareIds.empty() ? std::string("USB\\UNKNOWN")
                                                  : Upper(plan.usbHardwareIds.front());
  // A USB device ID is the first hardware ID without its revision group.
  const size_t rev = usbId.find("&REV_");
  // USB\VID_3A7C&PID_01D6&REV_0100 becomes USB\VID_3A7C&PID_01D6. Uppercasing beforehand lets a
  // lower-case revision group match as well.
  if (rev != std::string::npos) usbId.erase(rev);
  const uint32_t usbDevice =
      machine.devices.Add(hub, usbId + "\\" + Upper(plan.instanceField), plan.usbHardwareIds);
  const std::string cdromId =
      "USBSTOR\\" + Upper(plan.deviceField) + "\\" + Upper(plan.instanceField);
  machine.devices.Add(usbDevice, cdromId, {"USBSTOR\\" + plan.deviceField, "GenCdRom"});
  if (HasMountedDevicesValue(machine, plan.mountedDevicesValue)) {
    // The path repeats the child node's device and instance parts, with # where the device ID has
    // a backslash. Changing one without the other would break the link between letter and device.
    machine.registry.SetMountedDevice(plan.letter, "\\??\\USBSTOR#" + plan.deviceField + "#" +
                                                       plan.instanceField + "#" + kCdRomInterfaceGuid);
  }
  machine.AddDrive(plan.letter, 5 /* DRIVE_CDROM */, std::move(target));
  return usbDevice;
}

UsbDrivePlan ProductDrivePlan(char letter) {
  UsbDrivePlan plan;
  plan.letter = letter;
  char serial[24];
  // The letter's character code in hex makes the serial differ per letter: E is 0x45, giving
  // 012345678945&0.
  std::snprintf(serial, sizeof serial, "0123456789%02X&0", static_cast<unsigned>(letter));
  plan.instanceField = serial;
  return plan;
}

std::shared_ptr<Tk930sBridge> AddProduct(Machine& machine, char letter) {
  auto bridge = std::make_shared<Tk930sBridge>();
  // The bridge is passed as a copy of the shared pointer, so the caller gets the same object that
  // was handed to the machine.
  AddUsbOpticalDrive(machine, ProductDrivePlan(letter), bridge);
  return bridge;
}

std::shared_ptr<PlainOpticalDrive> AddOtherMakersUsbDrive(Machine& machine, char letter) {
  UsbDrivePlan plan;
  plan.letter = letter;
  plan.usbHardwareIds = {"USB\\VID_1234&PID_5678&REV_0102", "USB\\VID_1234&PID_5678"};
  plan.deviceField = "CdRom&Ven_Generic&Prod_DVD-RW_DRIVE&Rev_1.02";
  char serial[24];
  std::snprintf(serial, sizeof serial, "20230615%04X&0", static_cast<unsigned>(letter));
  plan.instanceField = serial;
  auto drive = std::make_shared<PlainOpticalDrive>();
  AddUsbOpticalDrive(machine, plan, drive);
  return drive;
}

std::shared_ptr<PlainOpticalDrive> AddInternalOpticalDrive(Machine& machine, char letter,
                                                           std::optional<bool> mountedDevicesValue) {
  auto drive = std::make_shared<PlainOpticalDrive>();
  drive->vendor = "OPTIDISK";
  drive->product = "DVD-RW OD24";
  drive->revision = "1.02";
  const std::string controllerId = "PCI\\VEN_ABCD&DEV_0002&SUBSYS_00000000&REV_10\\3&11583659&0&B8";
  // Looked up first so that a second internal drive hangs below the same controller.
  uint32_t controller = machine.devices.FindByDeviceId(controllerId);
  if (controller == 0) {
    controller = machine.devices.Add(machine.devices.Root(), controllerId,
                                     {"PCI\\VEN_ABCD&DEV_0002&REV_10"});
  }
  const std::string deviceField = "CdRom&Ven_OPTIDISK&Prod_DVD-RW_OD24&Rev_1.02";
  std::string instance = "5&2F0C1A7&0&";
  // The remainder keeps this to one digit: E is 4 places after A, giving 5&2F0C1A7&0&400000.
  instance += static_cast<char>('0' + (letter - 'A') % 10);
  instance += "00000";
  machine.devices.Add(controller, "SCSI\\" + Upper(deviceField) + "\\" + Upper(instance),
                      {"SCSI\\CdRomOPTIDISKDVD-RW_OD24_____1.02", "GenCdRom"});
  if (HasMountedDevicesValue(machine, mountedDevicesValue)) {
    machine.registry.SetMountedDevice(
        letter, "\\??\\SCSI#" + deviceField + "#" + instance + "#" + kCdRomInterfaceGuid);
  }
  machine.AddDrive(letter, 5 /* DRIVE_CDROM */, drive);
  return drive;
}

std::string AspiHardwareKey(const ScsiTarget& target, uint8_t adapter, uint8_t targetId,
                            uint8_t lun) {
  // The fields must be padded before joining, so that each starts at a fixed place in the 28
  // characters. The default identity gives GENERIC_DVD-ROM_________1.00; blanks inside a name
  // become underscores too.
  std::string id = Padded(target.vendor, 8) + Padded(target.product, 16) + Padded(target.revision, 4);
  for (char& c : id) {
    if (c == ' ') c = '_';
  }
  char instance[32];
  // Adapter 0, target 2, LUN 0 end the instance in 000200. The 22-character prefix, three numbers
  // of up to three digits and the NUL just fill the 32 bytes, so a longer prefix needs a larger
  // buffer.
  std::snprintf(instance, sizeof instance, "PCI&VEN_ABCD&DEV_0003&%02u%02u%02u", adapter, targetId,
                lun);
  return "SCSI\\" + id + "\\" + instance;
}

void AddAspiDrive(Machine& machine, char letter, std::shared_ptr<ScsiTarget> target,
                  uint8_t adapter, uint8_t targetId, uint8_t lun) {
  while (machine.aspi.adapters.size() <= adapter) machine.aspi.adapters.emplace_back();
  const std::string hardwareKey = AspiHardwareKey(*target, adapter, targetId, lun);
  // Config Manager\Enum entries are named by the devnode's address in hex.
  char entry[16];
  RegKey& enumKey = machine.registry.Create(RegRoot::DynData, "Config Manager\\Enum");
  // Numbered from the keys already present, so the first drive gets C29A0001 and the next
  // C29A0002. This stays unique only while no entry is removed.
  std::snprintf(entry, sizeof entry, "C29A%04X", static_cast<unsigned>(enumKey.subkeys.size() + 1));
  const std::string dynPath = std::string("Config Manager\\Enum\\") + entry;
  machine.registry.SetString(RegRoot::DynData, dynPath, "HardWareKey", hardwareKey);
  machine.registry.SetString(RegRoot::DynData, dynPath, "Problem", "");
  // The same string is stored as HardWareKey above, which is how a reader gets from the dynamic
  // entry to this key.
  const std::string enumPath = "Enum\\" + hardwareKey;
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "CurrentDriveLetterAssignment",
                             std::string(1, letter));
  // These values keep their padding blanks, unlike the key name, where blanks became underscores.
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "Manufacturer", Padded(target->vendor, 8));
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "ProductId", Padded(target->product, 16));
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "RevisionLevel", Padded(target->revision, 4));
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "SCSITargetID", std::to_string(targetId));
  machine.registry.SetString(RegRoot::LocalMachine, enumPath, "SCSILUN", std::to_string(lun));
  // Must stay last, because the move empties target and the lines above still read its identity. A
  // target already at this ID and LUN is replaced.
  machine.aspi.adapters[adapter].targets[{targetId, lun}] = std::move(target);
}

void BuildDefaultMachine(Machine& machine) {
  machine.AddDrive('C', 3 /* DRIVE_FIXED */);
  // The plan leaves the mounted-devices choice unset, so machine.os must have its final value
  // before this call.
  AddProduct(machine, 'E');
}

}  // namespace emu
