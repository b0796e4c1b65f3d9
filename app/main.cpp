// The process entry point of the updater: the drive-letter locator, one run.
#include "app/DriveLetterLocator.h"
#include "app/Entry.h"

int main(int argc, char** argv) {
  DriveLetterLocator locator;
  return UpdaterMain(argc, argv, locator);
}
