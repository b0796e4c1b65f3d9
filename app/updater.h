// One run of the updater against the product that a locator finds: the
// identity report, and the update procedure with its dialogs.
#pragma once

#include <optional>
#include <string>

#include "app/product_locator.h"
#include "firmware/failure.h"
#include "firmware/firmware_version.h"

// What the run does, from the first argument's letter.
enum class RunMode {
  UpdateBuiltIn,   // "A": update with the image built into the program
  Report,          // "B": report the identity and the firmware version
  UpdateFromFile,  // "C": update with the image of a file
};

// The image file of a run that gives none.
constexpr char kDefaultImagePath[] = "TK930S.bin";

class RunRecord;

struct RunRequest {
  RunMode mode = RunMode::UpdateBuiltIn;
  // The second argument of mode C; kDefaultImagePath is read without one.
  std::optional<std::string> imagePath;
  // The event log and the backup file, when options ask for them.
  RunRecord* record = nullptr;
};

// How a run ended; each ending has its own console lines and dialogs.
enum class [[nodiscard]] RunOutcome {
  NoProduct,      // no drive from D: to Z: is the product
  NoCisBackup,    // the CIS block could not be read twice alike, or is not the product's
  AlreadyLatest,  // mode A: the flash already holds the built-in image
  Reported,       // mode B: the identity and the version are printed
  ImageRejected,  // mode C: the image file is missing, too small or too big
  Cancelled,      // the user declined the update
  Updated,        // the flash and the CIS block were written and verified
  Failed,         // the update failed and the user declined another attempt
  // The backup file could not be saved; nothing was written to the flash or
  // the CIS block.
  BackupNotSaved,
  // The product was found but cannot be used, before the run (its node on
  // Linux); nothing was sent to it.
  ProductUnusable,
};

// What a run did, beyond its console lines and dialogs.
struct RunReport {
  RunOutcome outcome = RunOutcome::NoProduct;
  bool productFound = false;
  ProductIdentity identity = {};  // the USB identity, once found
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
  // backup, the image file, or the last attempt's flash programming or CIS
  // restore, with its context ("attempt 2: flash programming: pass 4 of 4:
  // ...").
  std::optional<Failure> failure;
};

// Finds the product through the locator, opens its channel, does what the
// mode asks and closes the channel again on every path. An interrupt held
// back while the device was written ends the process here, after the
// channel is closed.
[[nodiscard]] RunReport RunUpdater(const RunRequest& request, ProductLocator& locator);
