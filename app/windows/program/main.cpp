// The process entry point of the updater: the drive-letter locator, one run.
#include "app/windows/drive_letter_locator.h"
#include "app/entry.h"

int main(int argc, char** argv) {
  DriveLetterLocator locator;
  return UpdaterMain(argc, argv, locator);
}
