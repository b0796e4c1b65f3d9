// The one start-and-end sequence of both programs: the command line, the
// run's context, the run, and its end (the event log's last line, the JSON
// report, the exit status, or the process ended by a held interrupt).
#pragma once

#include <cstdio>

#include "app/command_line.h"
#include "app/product_locator.h"
#include "platform/interrupt_hold.h"

// The streams a run writes: its console lines (or, under --json, its JSON
// report) to out; its error lines, the unattended dialogs' texts and, under
// --json, its console lines to err.
struct OutputStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Runs what commandLine asks (it asks for a run) on the product that
// locator finds, with the streams given; returns the exit status: after a
// run without options ExitStatusWithoutOptions, after options the status of
// the exit status table. hold is the process's.
int RunCommandLine(const CommandLine& commandLine, ProgramKind program, ProductLocator& locator,
                   InterruptHold& hold, const OutputStreams& streams = OutputStreams());

// Reads the command line of program, makes standard output unbuffered and
// runs what it asks on the product that locator finds; returns the exit
// status: 0 after every run without options (on Linux 1 when the product
// cannot be used), and after options the status of the exit status table.
int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator);
