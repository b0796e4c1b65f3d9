// One run's context: what its command line chose and everything the run
// carries from its start to its end (the console, the dialogs, the journal
// and its log, the backup file, the process's interrupt hold). Made when the
// run starts and passed down, as the device channel is, so that nothing of
// a run lives at module level and several runs can share a process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/console.h"
#include "app/dialogs.h"
#include "app/journal.h"
#include "app/run_mode.h"
#include "firmware/backup_file.h"
#include "firmware/firmware_image.h"
#include "platform/interrupt_hold.h"

// The image file of a run that gives none.
constexpr char kDefaultImagePath[] = "TK930S.bin";

// An image file read whole, and how the read ended.
struct ImageFileRead {
  ImageFileLoad load = ImageFileLoad::NotFound;
  FirmwareImage image = {};
};

// What the run does.
struct RunRequest {
  RunMode mode = RunMode::UpdateBuiltIn;
  // The second argument of mode C (kDefaultImagePath is read without one),
  // or the backup file of a restore.
  std::optional<std::string> imagePath;
};

struct RunContext {
  RunContext(RunRequest runRequest, InterruptHold& hold, Console runConsole = Console(),
             Dialogs runDialogs = Dialogs(), EventLog* log = nullptr)
      : request(std::move(runRequest)),
        console(runConsole),
        dialogs(runDialogs),
        journal(log),
        interrupts(hold) {}

  RunRequest request;
  Console console;
  Dialogs dialogs;
  Journal journal;
  // --backup's file, checked not to exist when the run started; created
  // once the flash and the CIS block are read, before anything is written.
  std::optional<std::string> backupPath;
  // --drive or --device: the one device the run looks at.
  std::optional<std::string> device;
  // Mode C's image file, when it was read as the run started (before any
  // output file is opened); else the run reads it when it needs it.
  std::shared_ptr<const ImageFileRead> imageFile;
  // The backup that a restore writes back, checked as the run started.
  std::shared_ptr<const BackupContents> restoreBackup;
  // --dry-run: everything up to the question, then the teardown; nothing is
  // written to the flash or the CIS block.
  bool dryRun = false;
  InterruptHold& interrupts;
  // Where the run's error lines go.
  std::FILE* errors = stderr;
  // The run has options: it ends with the notice to reconnect the product
  // only when it wrote to the flash. (A run without options keeps every
  // notice where the program has always shown it.)
  bool reconnectOnlyAfterWrites = false;

  // What the run's error lines begin with after the program's name: its
  // product's location when it is one of several ("E: ").
  std::string errorPrefix;
  // The run's report names where its product is (--json, --all).
  bool reportsLocation = false;

  void ErrorLine(const std::string& text) const { PrintErrorLine(errorPrefix + text, errors); }
};
