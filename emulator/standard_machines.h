// Building blocks of emulated machines, used by tests, the default machine
// and machine files: a product behind a drive letter with its USB device in
// the device tree, an internal optical drive, the 9x side of a drive.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"

namespace emu {

// The USB identity of the product.
constexpr const char* kProductHardwareId = "USB\\VID_3A7C&PID_01D6&REV_0100";
constexpr const char* kProductCompatibleId = "USB\\VID_3A7C&PID_01D6";

struct UsbDrivePlan {
  char letter = 'E';
  std::vector<std::string> usbHardwareIds = {kProductHardwareId, kProductCompatibleId};
  // USBSTOR device and instance parts of the CD-ROM node; the stored
  // mounted-devices path is built from them in the case given here.
  std::string deviceField = "CdRom&Ven_Tavik&Prod_TK930S&Rev_1.00";
  std::string instanceField = "0123456789AB&0";
  // Whether the drive has its value under HKLM\SYSTEM\MountedDevices. Unset:
  // on an NT machine only, since Windows 95/98/Me keep no such key (their
  // drive letters are in Enum\...\CurrentDriveLetterAssignment).
  std::optional<bool> mountedDevicesValue;
};

// The USB host controller and root hub that USB devices hang below;
// created on first use.
uint32_t UsbRootHub(Machine& machine);

// A CD-ROM drive letter behind a USB device: the drive (DRIVE_CDROM) with the
// target behind \\.\X:, the mounted-devices value (see the plan), and in the device tree the
// USB device with the plan's hardware IDs and its USBSTOR CD-ROM child.
// Returns the USB device's node.
uint32_t AddUsbOpticalDrive(Machine& machine, const UsbDrivePlan& plan,
                            std::shared_ptr<ScsiTarget> target);

// The plan AddProduct uses for a letter: the product's hardware IDs and a
// serial number made from the letter.
UsbDrivePlan ProductDrivePlan(char letter);

// The product (a Tk930sBridge) on a drive letter; returns the bridge.
std::shared_ptr<Tk930sBridge> AddProduct(Machine& machine, char letter);

// Another maker's USB DVD drive on a letter (its own hardware IDs and a
// serial number made from the letter): a USB parent whose identity is read
// and is not the product's.
std::shared_ptr<PlainOpticalDrive> AddOtherMakersUsbDrive(Machine& machine, char letter);

// An internal SATA optical drive below a storage controller (no USB parent);
// its mounted-devices value as for UsbDrivePlan::mountedDevicesValue.
std::shared_ptr<PlainOpticalDrive> AddInternalOpticalDrive(
    Machine& machine, char letter, std::optional<bool> mountedDevicesValue = std::nullopt);

// The 9x side of a drive letter: the configuration-manager keys of
// HKEY_DYN_DATA and HKEY_LOCAL_MACHINE\Enum that name it, and the target on
// an ASPI host adapter at the given target ID and LUN. Adapters are created
// as needed.
void AddAspiDrive(Machine& machine, char letter, std::shared_ptr<ScsiTarget> target,
                  uint8_t adapter, uint8_t targetId, uint8_t lun);

// Registry entry name for the 9x side (SCSI\<vendor+product+rev>\<instance>).
std::string AspiHardwareKey(const ScsiTarget& target, uint8_t adapter, uint8_t targetId,
                            uint8_t lun);

// The default machine of the emulated program: an NT machine with a hard disk
// on C: and the product on E: at an older firmware.
void BuildDefaultMachine(Machine& machine);

}  // namespace emu
