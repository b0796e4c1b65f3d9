// The entry point's work: the run mode from the first argument, the image
// path from the second, an unbuffered console, the banner, one run.
#include "app/Entry.h"

#include <cstdio>

#include "app/UpdateMode.h"
#include "app/Updater.h"
#include "platform/windows_api.h"

std::string FirmwareFilePath = "TK930S.bin";

int UpdaterMain(int argc, char** argv) {
  UpdateMode mode = 0;
  if (argc >= 2) mode = static_cast<signed char>(argv[1][0]) - 0x41;

  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  if (mode == ModeImageFile) {
    if (argc >= 3) {
      OutputDebugStringA(argv[2]);
      FirmwareFilePath = argv[2];
    }
  } else if (mode == ModeBuiltInImage) {
    std::printf("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n");
  } else if (mode != ModeReport) {
    // Not one of the three modes: say which there are and touch nothing.
    std::printf(
        "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n");
    return 0;
  }

  RunUpdater(mode);
  return 0;
}
