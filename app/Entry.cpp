// The entry point's steps: the command line, the console, one run.
#include "app/Entry.h"

#include <cstdio>

#include "platform/windows_api.h"

std::optional<RunRequest> ParseCommandLine(int argc, char** argv) {
  RunRequest request;
  if (argc >= 2) {
    const char letter = argv[1][0];
    if (letter == 'A') {
      request.mode = RunMode::UpdateBuiltIn;
    } else if (letter == 'B') {
      request.mode = RunMode::Report;
    } else if (letter == 'C') {
      request.mode = RunMode::UpdateFromFile;
      if (argc >= 3) request.imagePath = argv[2];
    } else {
      // Not one of the three modes: say which there are and touch nothing.
      std::printf(
          "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n");
      return std::nullopt;
    }
  }
  return request;
}

void PrepareConsole(const RunRequest& request) {
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (request.mode == RunMode::UpdateFromFile && request.imagePath) {
    OutputDebugStringA(request.imagePath->c_str());
  } else if (request.mode == RunMode::UpdateBuiltIn) {
    std::printf("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n");
  }
}

int UpdaterMain(int argc, char** argv, ProductLocator& locator) {
  const std::optional<RunRequest> request = ParseCommandLine(argc, argv);
  if (!request) return 0;
  PrepareConsole(*request);
  (void)RunUpdater(*request, locator);
  return 0;
}
