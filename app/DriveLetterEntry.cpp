// The entry points over the drive-letter scan: the Windows program and the
// program over the emulated machine. A file of its own, so that a program
// with another locator (Linux) links neither the scan nor the Windows
// transports.
#include "app/DriveLetterLocator.h"
#include "app/Entry.h"
#include "app/Updater.h"

int RunUpdater(UpdateMode mode) {
  DriveLetterLocator locator;
  return RunUpdater(mode, locator);
}

int UpdaterMain(int argc, char** argv) {
  DriveLetterLocator locator;
  return UpdaterMain(argc, argv, locator);
}
