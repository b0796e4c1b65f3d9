// The one start-and-end sequence of both programs: the command line, the
// run's context, the run, and its end (the event log's last line, the JSON
// report, the exit status, or the process ended by a held interrupt).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// A file the program's platform reads or writes behind the run (the
// emulated machine's machine file and state), with what it is ("the machine
// file"): the files the options write must be none of them.
struct PlatformFile {
  std::string path;
  std::string what;
};

// Runs what commandLine asks (it asks for a run) on the product that
// locator finds, with the streams given; returns the exit status: after a
// run without options ExitStatusWithoutOptions, after options the status of
// the exit status table. hold is the process's.
//
// Under options the files they write never land on what the run reads: a
// log or backup that names the image file, the other one or a platform
// file, or a log that holds a backup, ends the run at once with one line and
// status 2, with nothing created or sent; mode C's image file is read
// before any output file is opened.
int RunCommandLine(const CommandLine& commandLine, ProgramKind program, ProductLocator& locator,
                   InterruptHold& hold, const OutputStreams& streams = OutputStreams(),
                   const std::vector<PlatformFile>& platformFiles = {});

// Reads the command line of program, makes standard output unbuffered and
// runs what it asks on the product that locator finds; returns the exit
// status: 0 after every run without options (on Linux 1 when the product
// cannot be used), and after options the status of the exit status table.
int ProgramMain(int argc, char** argv, const ProgramDescription& program, ProductLocator& locator,
                const std::vector<PlatformFile>& platformFiles = {});
