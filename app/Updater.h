// One run of the updater against the product that a locator finds: the
// identity report, and the update procedure with its dialogs.
#pragma once

#include <optional>
#include <string>

#include "app/ProductLocator.h"

// What the run does, from the first argument's letter.
enum class RunMode {
  UpdateBuiltIn,   // "A": update with the image built into the program
  Report,          // "B": report the identity and the firmware version
  UpdateFromFile,  // "C": update with the image of a file
};

// The image file of a run that gives none.
constexpr char kDefaultImagePath[] = "TK930S.bin";

struct RunRequest {
  RunMode mode = RunMode::UpdateBuiltIn;
  // The second argument of mode C; kDefaultImagePath is read without one.
  std::optional<std::string> imagePath;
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
};

// Finds the product through the locator, opens its channel, does what the
// mode asks and closes the channel again on every path. An interrupt held
// back while the device was written ends the process here, after the
// channel is closed.
[[nodiscard]] RunOutcome RunUpdater(const RunRequest& request, ProductLocator& locator);
