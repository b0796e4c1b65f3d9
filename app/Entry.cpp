// The entry point's work: the run mode from the first argument, the image
// path from the second, an unbuffered console, the banner, one run.
#include "app/Entry.h"

#include <cstdio>

#include "app/Updater.h"
#include "platform/windows_api.h"

std::string FirmwareFilePath = "TK930S.bin";

std::optional<RunRequest> ParseCommandLine(int argc, char** argv) {
  RunRequest request{0, std::nullopt};
  if (argc >= 2) request.mode = static_cast<signed char>(argv[1][0]) - 0x41;
  if (request.mode != ModeBuiltInImage && request.mode != ModeReport &&
      request.mode != ModeImageFile) {
    // Not one of the three modes: say which there are and touch nothing.
    std::printf(
        "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n");
    return std::nullopt;
  }
  if (request.mode == ModeImageFile && argc >= 3) request.imagePath = argv[2];
  return request;
}

void PrepareConsole(const RunRequest& request) {
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (request.mode == ModeImageFile) {
    if (request.imagePath) {
      OutputDebugStringA(request.imagePath->c_str());
      FirmwareFilePath = *request.imagePath;
    }
  } else if (request.mode == ModeBuiltInImage) {
    std::printf("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n");
  }
}

int UpdaterMain(int argc, char** argv, ProductLocator& locator) {
  const std::optional<RunRequest> request = ParseCommandLine(argc, argv);
  if (!request) return 0;
  PrepareConsole(*request);
  RunUpdater(request->mode, locator);
  return 0;
}
