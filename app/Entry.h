// What main does: parse the command line, prepare the console, run once.
// The steps are callable one by one, so that a program can check its start
// between them.
#pragma once

#include <optional>
#include <string>

#include "app/ProductLocator.h"
#include "app/UpdateMode.h"

struct RunRequest {
  UpdateMode mode;
  std::optional<std::string> imagePath;  // mode C: the image file given, if any
};

// The run mode from the first letter of the first argument (no argument is
// mode A), the image path from the second in mode C. Prints the usage line
// and returns nothing for a letter that is not A, B or C.
std::optional<RunRequest> ParseCommandLine(int argc, char** argv);

// Unbuffered standard output; in mode C the image path to the debugger
// output (and as the image to load), in mode A the banner.
void PrepareConsole(const RunRequest& request);

// The three steps over the locator's product; always 0.
int UpdaterMain(int argc, char** argv, ProductLocator& locator);
// The same over the drive-letter scan (DriveLetterEntry.cpp).
int UpdaterMain(int argc, char** argv);
