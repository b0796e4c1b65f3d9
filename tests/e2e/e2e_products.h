// The default product's flash and CIS block as bytes, for the end-to-end
// tests that write them into a machine's state files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "emulator/bridge_model.h"

namespace tk930s_test {

// The default product's flash with another version stamp at 0x1003.
inline std::vector<uint8_t> DefaultFlash(const std::array<uint8_t, 4>& version) {
  const auto flash = emu::DefaultFlashImage();
  std::vector<uint8_t> out(flash.begin(), flash.end());
  std::copy(version.begin(), version.end(), out.begin() + 0x1003);
  return out;
}

inline std::vector<uint8_t> DefaultCis() {
  const auto cis = emu::DefaultCisBlock();
  return std::vector<uint8_t>(cis.begin(), cis.end());
}

// An image as the flash holds it: zeros to 32,768 bytes.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> image) {
  image.resize(32768, 0);
  return image;
}

}  // namespace tk930s_test
