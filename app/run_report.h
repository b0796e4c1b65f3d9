// How a run ended and what it did, beyond its console lines and dialogs: the
// facts its journal gathered, from which the exit status, the event log's
// last line and the JSON report are made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/product_locator.h"
#include "firmware/failure.h"
#include "firmware/firmware_version.h"

// How a run ended; each ending has its own console lines and dialogs.
enum class [[nodiscard]] RunOutcome {
  NoProduct,      // no drive from D: to Z: (or the chosen device) is the product
  NoCisBackup,    // the CIS block could not be read twice alike, or is not the product's
  AlreadyLatest,  // mode A: the flash already holds the built-in image
  Reported,       // mode B: the identity and the version are printed
  ImageRejected,  // mode C: the image file is missing, too small or too big
  Cancelled,      // the user declined the update
  Updated,        // the flash and the CIS block were written and verified
  UpdateFailed,   // the flash did not verify and the user declined another attempt
  // The flash was written and verified, the CIS block was not restored, and
  // the user declined another attempt.
  CisNotRestored,
  // The backup file could not be saved; nothing was written to the flash or
  // the CIS block.
  BackupNotSaved,
  // The product was found but cannot be used (its node on Linux, or mode A
  // in a build that carries the test image); nothing was sent to it.
  ProductUnusable,
  // Mode B: the firmware version, what the report is for, could not be read
  // from the flash.
  VersionNotRead,
  // A dry run that got as far as the question: the update would be offered.
  WouldUpdate,
};

// The outcome's name in the JSON object and the event log: "updated",
// "already-current", "reported", "no-product", "product-unusable",
// "image-rejected", "cancelled", "update-failed", "cis-not-restored",
// "backup-not-saved", "version-not-read", "would-update".
const char* OutcomeName(RunOutcome outcome);

struct RunReport {
  RunOutcome outcome = RunOutcome::NoProduct;
  bool productFound = false;
  ProductLocation location;  // where it is, when the run reports it
  ProductIdentity identity = {};  // the USB identity, once found
  bool inquiryRead = false;  // an INQUIRY was sent (not to a product that cannot be used)
  // The INQUIRY fields as the product gave them, up to a zero byte; empty
  // when the INQUIRY failed.
  std::string inquiryVendor;          // bytes 8-15
  std::string inquiryProduct;         // bytes 16-31
  std::string inquiryRevision;        // bytes 32-35
  std::string inquiryVendorSpecific;  // bytes 36-55
  // The bytes of the image loaded (the built-in one in mode A); 0 before.
  uint32_t imageSize = 0;
  bool backupSaved = false;  // --backup's file was written whole
  // Flash programming passes and CIS restore passes run, over every attempt.
  int flashPasses = 0;
  int cisPasses = 0;
  bool cisRestored = false;  // the last attempt wrote the CIS block back and it verified
  // The flash's version as read before the update; empty when its stamp did
  // not arrive (or the run ended before the flash was read).
  std::optional<FirmwareVersion> versionBefore;
  // The image's version, once an image is loaded (the built-in one in mode A).
  std::optional<FirmwareVersion> imageVersion;
  // The flash's version after the run: the image's once the flash was
  // programmed and verified; empty when that did not happen.
  std::optional<FirmwareVersion> versionAfter;
  // Why the run did not update the product, where a job failed: the CIS
  // backup, the image file, the backup file, or the last attempt's flash
  // programming or CIS restore, with its context ("attempt 2: flash
  // programming: pass 4 of 4: ...").
  std::optional<Failure> failure;
  // An interrupt came while the device was written and was held back: the
  // process ends by it once the run has given the device back.
  bool interruptHeld = false;
  // A flash write was sent (whatever came of it): the product must be
  // unplugged and plugged in again to run what its flash holds.
  bool flashWritten = false;
  // A dry run: nothing was to be written to the flash or the CIS block.
  bool dryRun = false;
  // Whether the flash already holds the image over the image's length, once
  // a dry run had both; empty when not known.
  std::optional<bool> imageInFlash;
  // With --log: whether every line reached the log; empty without one.
  std::optional<bool> logComplete;
};
