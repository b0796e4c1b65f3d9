// What main does, in steps that can be called one by one: the command line,
// the console, one run.
#pragma once

#include <optional>

#include "app/ProductLocator.h"
#include "app/Updater.h"

// The run mode from the first argument's letter (A without an argument) and,
// in mode C, the image path from the second. A letter other than A, B or C
// prints the usage line and gives nothing.
std::optional<RunRequest> ParseCommandLine(int argc, char** argv);

// Makes standard output unbuffered (the progress counter shows at once),
// sends mode C's image path to the debugger output and prints mode A's
// banner.
void PrepareConsole(const RunRequest& request);

// ParseCommandLine, PrepareConsole and RunUpdater in turn; 0 on every path.
int UpdaterMain(int argc, char** argv, ProductLocator& locator);
