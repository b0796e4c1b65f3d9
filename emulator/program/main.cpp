// The entry point of the emulated program: the Windows program's locator and
// start-and-end sequence, with the host files of the emulated machine given
// as files the options may not write over.
#include <string>
#include <utility>
#include <vector>

#include "app/program_main.h"
#include "app/windows/drive_letter_locator.h"
#include "emulator/program/program_machine.h"

int main(int argc, char** argv) {
  std::vector<PlatformFile> platformFiles;
  for (auto& [path, what] : emu::EmulatedProgramFiles()) platformFiles.push_back({path, what});
  DriveLetterLocator locator;
  return ProgramMain(argc, argv, kWindowsProgram, locator, platformFiles);
}
