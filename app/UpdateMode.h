// The run mode and the image file path, settled by the entry point.
#pragma once

#include <string>

typedef int UpdateMode;

enum : int {
  ModeBuiltInImage = 0,
  ModeReport = 1,
  ModeImageFile = 2,
};

// The image file of ModeImageFile; "TK930S.bin" until main replaces it.
extern std::string FirmwareFilePath;
