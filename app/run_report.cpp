// The names of a run's outcomes.
#include "app/run_report.h"

const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::NoProduct:
      return "no-product";
    case RunOutcome::NoCisBackup:
    case RunOutcome::ProductUnusable:
      return "product-unusable";
    case RunOutcome::AlreadyLatest:
      return "already-current";
    case RunOutcome::Reported:
      return "reported";
    case RunOutcome::ImageRejected:
      return "image-rejected";
    case RunOutcome::Cancelled:
      return "cancelled";
    case RunOutcome::Updated:
      return "updated";
    case RunOutcome::UpdateFailed:
      return "update-failed";
    case RunOutcome::CisNotRestored:
      return "cis-not-restored";
    case RunOutcome::BackupNotSaved:
      return "backup-not-saved";
    case RunOutcome::VersionNotRead:
      return "version-not-read";
    case RunOutcome::WouldUpdate:
      return "would-update";
  }
  return "update-failed";
}
