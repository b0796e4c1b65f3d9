// The exit statuses: the one table that --help prints, with a column per
// program where they differ, and the status of each outcome.
#pragma once

#include <cstddef>

#include "app/run_report.h"

// The two programs whose command lines and statuses differ: the Windows
// program (and the emulated one, which is the same program), and the Linux
// program for a real product.
enum class ProgramKind { Windows, Linux };

constexpr int kExitDone = 0;             // updated, already current, reported; --help, --version
constexpr int kExitProductUnusable = 1;  // found, but it cannot be used (nothing written)
constexpr int kExitBadArguments = 2;     // the command line cannot be run
constexpr int kExitNoProduct = 3;
constexpr int kExitImageRejected = 4;
constexpr int kExitCancelled = 5;
constexpr int kExitUpdateFailed = 6;
constexpr int kExitCisNotRestored = 7;  // the flash verified, the CIS block did not
constexpr int kExitBackupNotSaved = 8;  // nothing was written to the product

// One row of the table: the status as --help shows it ("0", "by signal")
// and what it means for each program.
struct ExitStatusRow {
  const char* windowsStatus;
  const char* linuxStatus;  // nullptr: as windowsStatus
  const char* windowsMeaning;
  const char* linuxMeaning;  // nullptr: as windowsMeaning

  const char* Status(ProgramKind program) const;
  const char* Meaning(ProgramKind program) const;
};

extern const ExitStatusRow kExitStatusTable[];
extern const std::size_t kExitStatusRowCount;

// The status of a run with options that ended with outcome; the same on
// every program.
int ExitStatusOf(RunOutcome outcome);

// The status of a run without options: 0 on Windows after every run; on
// Linux 0 as well, but 1 for a product that cannot be used.
int ExitStatusWithoutOptions(ProgramKind program, RunOutcome outcome);
