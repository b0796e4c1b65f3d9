// The exit status table and the status of each outcome.
#include "app/exit_status.h"

// Turns a run's outcome into the number the process ends with, and holds the text that explains
// those numbers. ExitStatusOf serves runs with options and does not look at the program;
// ExitStatusWithoutOptions reduces nearly everything to 0. Nothing ties the table's strings to the
// kExit constants or to these two functions, so a changed status has to be changed in both places.
const ExitStatusRow kExitStatusTable[] = {
    {"0", nullptr,
     "updated, already current or reported; --help and --version; without options, every run",
     "updated, already current or reported; --help and --version; without options, every run of"
     " the procedure but those of status 1"},
    {"1", nullptr, "with options: the product was found but cannot be used; nothing was written to it",
     "the product was found but cannot be used; nothing was written to it"},
    {"2", nullptr,
     "options that cannot be run (unknown option or mode, extra argument), a log that"
     " cannot be opened, a backup file that exists",
     "a mode letter other than A, B or C, options that cannot be run, a log that"
     " cannot be opened, a backup file that exists"},
    {"3", nullptr, "with options: no product, or the chosen drive is not the product",
     "with options: no product, or the chosen device is not the product"},
    {"4", nullptr, "with options: the image file was rejected", nullptr},
    {"5", nullptr, "with options: the update was cancelled", nullptr},
    {"6", nullptr, "with options: the update failed", nullptr},
    {"7", nullptr, "with options: the flash was updated but the CIS block not restored", nullptr},
    {"8", nullptr, "with options: the backup could not be saved; nothing was written", nullptr},
    {"by interrupt", "by signal",
     "an interrupt held back during the writes (0xC000013A on Windows)",
     "an interrupt held back during the writes, once the product is safe"},
};
// The array's size is known only here, since the header declares it without a bound; other files
// need this count to walk the rows.
const std::size_t kExitStatusRowCount = sizeof kExitStatusTable / sizeof kExitStatusTable[0];

const char* ExitStatusRow::Status(ProgramKind program) const {
  // The last row gives "by signal" on Linux and "by interrupt" on Windows; row "4" gives "4" on
  // both. windowsStatus is the fallback, so a row cannot leave it null.
  return program == ProgramKind::Linux && linuxStatus != nullptr ? linuxStatus : windowsStatus;
}

const char* ExitStatusRow::Meaning(ProgramKind program) const {
  // Chosen apart from the status: row "0" shares its status but has a Linux meaning of its own.
  return program == ProgramKind::Linux && linuxMeaning != nullptr ? linuxMeaning : windowsMeaning;
}

int ExitStatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Updated:
    case RunOutcome::AlreadyLatest:
    case RunOutcome::Reported:
    case RunOutcome::WouldUpdate:
      return kExitDone;
    case RunOutcome::NoProduct:
      return kExitNoProduct;
    case RunOutcome::NoCisBackup:
    case RunOutcome::ProductUnusable:
    case RunOutcome::VersionNotRead:
      return kExitProductUnusable;
    case RunOutcome::ImageRejected:
      return kExitImageRejected;
    case RunOutcome::Cancelled:
      return kExitCancelled;
    case RunOutcome::UpdateFailed:
      return kExitUpdateFailed;
    case RunOutcome::CisNotRestored:
      return kExitCisNotRestored;
    case RunOutcome::BackupNotSaved:
      return kExitBackupNotSaved;
  }
  // Reached only by a value that no case names; it counts as a failure, not as success.
  return kExitUpdateFailed;
}

int ExitStatusWithoutOptions(ProgramKind program, RunOutcome outcome) {
  // Narrower than status 1 with options: NoCisBackup and VersionNotRead give 0 here, even on
  // Linux.
  if (program == ProgramKind::Linux && outcome == RunOutcome::ProductUnusable) {
    return kExitProductUnusable;
  }
  return kExitDone;
}
