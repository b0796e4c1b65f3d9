// The one start-and-end sequence of both programs: the command line, the
// run's context, the run, and its end (the event log's last line, the JSON
// report, the exit status, or the process ended by a held interrupt).
#pragma once

#include "app/command_line.h"
#include "app/product_locator.h"

// Reads the command line of program and runs what it asks on the product
// that locator finds; returns the exit status: 0 after every run without
// options (on Linux 1 when the product cannot be used), and after options
// the status of the exit status table.
int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator);
