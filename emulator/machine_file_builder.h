// The builder that turns a machine file's JSON into an emulated machine. Its
// parts sit with their jobs: machine_file.cpp (the top-level keys, the
// operating system and the drives), machine_file_products.cpp (the products
// and their state files) and machine_file_faults.cpp (the fault plan).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "emulator/machine.h"
#include "emulator/machine_file.h"
#include "emulator/machine_file_json.h"
#include "emulator/standard_machines.h"

namespace emu {
namespace machine_file {

struct Builder {
  Machine& machine;
  MachineFileInfo& info;
  std::string baseDir;
  std::map<char, std::string> letters;  // letter -> place that claimed it
  std::map<std::string, std::string> statePaths;  // state file -> place that names it

  // The whole file (machine_file.cpp).
  void Build(const json& root);

  // The machine and its drives (machine_file.cpp).
  void Claim(char letter, const std::string& place);
  bool MountedDevicesValue(const json& entry, const std::string& place);
  void Os(const json& root);
  void UiLanguage(const json& value);
  void Drives(const json& list);
  void Inquiry(const json& value, const std::string& place, ScsiTarget& target);
  void Usb(const json& value, const std::string& place, UsbDrivePlan& plan);
  void Aspi(const json& value, const std::string& place, char letter,
            std::shared_ptr<ScsiTarget> target);
  void OpticalDrives(const json& list);
  void MountedDevices(const json& list);
  void DeviceTreeNodes(const json& value);
  void AspiManagerKeys(const json* value);

  // The products and their state files (machine_file_products.cpp).
  void Products(const json& list);
  template <size_t N>
  void Patches(const json& value, const std::string& place, std::array<uint8_t, N>& area);
  void Flash(const json& value, const std::string& place, Tk930sBridge& bridge);
  void Cis(const json& value, const std::string& place, Tk930sBridge& bridge);
  void Registers(const json& value, const std::string& place, Tk930sBridge& bridge);
  void FlashTime(const json& value, const std::string& place, Tk930sBridge& bridge);
  void State(const json& value, const std::string& place, ProductState& state);

  // The fault plan (machine_file_faults.cpp).
  void TargetFaultKeys(const json& value, const std::string& place, ScsiTarget& target);
  void FaultPlan(const json& value, const std::string& place, Tk930sBridge& bridge);
  void ApiFaultList(const json& list);
};

}  // namespace machine_file
}  // namespace emu
