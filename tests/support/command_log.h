// The command log of the emulated machine as text: one short line per bridge
// command as it reached the device. This is the one rendering the tests
// compare against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/machine.h"

namespace tk930s_test {

// What a write's data is compared with, so that its line says which data
// went out: the flash image of the update and the CIS block the bridge held
// before the run.
struct WriteLabels {
  const uint8_t* image = nullptr;
  size_t imageSize = 0;
  const uint8_t* cis = nullptr;
  size_t cisSize = 0;
};

// "inquiry 36", "register-write 03CF=00", "register-read 00F7", "cis-read",
// "cis-write", "flash-read 1000", "flash-write 0000". With labels, a flash
// write ends in " image", " blank" (all 0xFF) or " other", and a CIS write in
// " backup" or " other".
std::string OpLine(const emu::CommandLogEntry& entry, const WriteLabels* labels = nullptr);

std::vector<std::string> OpLines(const std::vector<emu::CommandLogEntry>& commands,
                                 const WriteLabels* labels = nullptr);

// The lines of the commands that reached one drive letter.
std::vector<std::string> OpLinesOf(const std::vector<emu::CommandLogEntry>& commands, char drive);

// Appends the eight 4 KiB lines of one pass over the flash: kind is
// "flash-write" or "flash-read".
void AddFlashPass(std::vector<std::string>& ops, const char* kind);

}  // namespace tk930s_test
