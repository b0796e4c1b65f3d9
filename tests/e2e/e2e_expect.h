// Console texts of the updater that several end-to-end tests expect.
#pragma once

#include <string>

namespace tk930s_test {

inline const std::string kBanner = "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n";
inline const std::string kNoProduct = "Applicable products could not be found.\n";

// One write-read-compare pass with progress (mode A) or without (mode C).
inline std::string PassWithProgress() {
  const std::string progress = "P:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r";
  return "Firmware Writing...\n" + progress + "\nFirmware Reading...\n" + progress +
         "\nFirmware Comparing...\n";
}

inline std::string PassWithoutProgress() {
  return "Firmware Writing...\nFirmware Reading...\nFirmware Comparing...\n";
}

inline std::string CurrentVersionA(const std::string& version) {
  return "Firmware Version (CURRENT):" + version + "\n";
}

inline std::string CurrentVersionBlock(const std::string& version) {
  return "Tavik FW (CURRENT):\n VER : " + version + "\n";
}

// The typical run of mode A on a product at 3.20.12.5, after the banner.
inline std::string TypicalUpdateOutput() {
  return CurrentVersionA("3.20.12.5") + "FW update execute.\n" + PassWithProgress() +
         "Success Firmware update!!\nSuccess Restore CIS Info\n";
}

}  // namespace tk930s_test
