// The process entry point of the Windows program (and of the emulated one):
// the drive-letter locator handed to the programs' one start-and-end
// sequence.
#include "app/program_main.h"
#include "app/windows/drive_letter_locator.h"

int main(int argc, char** argv) {
  DriveLetterLocator locator;
  return ProgramMain(argc, argv, kWindowsProgram, locator);
}
