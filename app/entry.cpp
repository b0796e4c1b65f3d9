// The entry point's steps: the command line, the console, one run.
#include "app/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/console.h"
#include "app/dialogs.h"
#include "app/run_report_json.h"
#include "firmware/firmware_image.h"
#include "platform/debug_text.h"

namespace {

const char kUsageWithoutOptions[] =
    "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n";
const char kUsageWithOptions[] = "Usage: tk930s-updater [options] [A|B|C [image file]]\n";

// The marker that the generated test image carries after its version stamp.
const char kTestImageMarker[] = "TK930S TEST IMAGE - NOT FIRMWARE";
constexpr unsigned kTestImageMarkerOffset = kVersionStampOffset + 5;

OptionStep PrintHelp(OptionContext& context, const char* value);
OptionStep PrintVersion(OptionContext& context, const char* value);
OptionStep SetLanguage(OptionContext& context, const char* value);

OptionStep SetYes(OptionContext& context, const char*) {
  context.commandLine->options.unattended = true;
  return OptionStep::Continue;
}

OptionStep SetJson(OptionContext& context, const char*) {
  context.commandLine->options.json = true;
  return OptionStep::Continue;
}

OptionStep SetLog(OptionContext& context, const char* value) {
  context.commandLine->options.logPath = value;
  return OptionStep::Continue;
}

OptionStep SetBackup(OptionContext& context, const char* value) {
  context.commandLine->options.backupPath = value;
  return OptionStep::Continue;
}

OptionStep SetDevice(OptionContext& context, const char* value) {
  context.commandLine->options.device = value;
  return OptionStep::Continue;
}

const CommandLineOption kHelpOption = {"--help", "-h", nullptr, "print this help and end",
                                       PrintHelp};
const CommandLineOption kVersionOption = {
    "--version", nullptr, nullptr, "print the program's version and the built-in image's, and end",
    PrintVersion};
const CommandLineOption kLangOption = {
    "--lang", nullptr, "ja|en", "dialogs in Japanese or English (default: the user's language)",
    SetLanguage};
const CommandLineOption kYesOption = {
    "--yes", nullptr, nullptr,
    "unattended: no dialog, texts on stderr, update Yes, retry Yes once", SetYes};
const CommandLineOption kJsonOption = {
    "--json", nullptr, nullptr, "one JSON report on stdout at the end; console lines on stderr",
    SetJson};
const CommandLineOption kLogOption = {"--log", nullptr, "FILE",
                                      "append one timestamped line per event to FILE", SetLog};
const CommandLineOption kBackupOption = {
    "--backup", nullptr, "FILE", "save the flash and CIS block to the new FILE before writing",
    SetBackup};

// Every option, in the order --help lists them.
const CommandLineOption kOptions[] = {
    kHelpOption, kVersionOption, kLangOption, kYesOption, kJsonOption, kLogOption, kBackupOption,
    {"--drive", nullptr, "X:", "use the product on drive X: only", SetDevice},
};

OptionStep PrintHelp(OptionContext& context, const char*) {
  std::printf("%s", kUsageWithOptions);
  std::printf(
      "Updates the firmware of a USB optical drive built around the Tavik TK930S bridge.\n"
      "\n"
      "Modes:\n"
      "  A           update with the firmware built into the program (also without a mode)\n"
      "  B           report the product's identity and firmware version\n"
      "  C [file]    update from an image file (default %s)\n"
      "\n"
      "Options (only when the first argument begins with '-'; the mode follows them):\n",
      kDefaultImagePath);
  for (std::size_t i = 0; i < context.optionCount; ++i) {
    const CommandLineOption& option = context.options[i];
    std::string names = option.longName;
    if (option.shortName != nullptr) names = std::string(option.shortName) + ", " + names;
    if (option.valueName != nullptr) names += std::string(" ") + option.valueName;
    std::printf("  %-14s%s%s\n", names.c_str(), names.size() >= 14 ? " " : "", option.help);
  }
  std::printf("  %-14s%s\n", "--", "end of the options");
  std::printf("\nExit status:\n");
  const ProgramHelp& program = *context.program;
  for (std::size_t i = 0; i < program.statusCount; ++i) {
    std::printf("  %-13s%s\n", program.statuses[i].status, program.statuses[i].meaning);
  }
  return OptionStep::Answered;
}

OptionStep PrintVersion(OptionContext&, const char*) {
  const uint8_t* stamp = &BuiltInImage[kVersionStampOffset];
  const bool testImage = std::memcmp(&BuiltInImage[kTestImageMarkerOffset], kTestImageMarker,
                                     sizeof kTestImageMarker - 1) == 0;
  std::printf("tk930s-updater %s\n", TK930S_PROGRAM_VERSION);
  std::printf("built-in image: %x.%x.%x.%x, %u bytes%s\n", stamp[0], stamp[1], stamp[2], stamp[3],
              static_cast<unsigned>(kBuiltInImageSize),
              testImage ? ", the generated test image (not firmware: never write it to a real product)"
                        : "");
  return OptionStep::Answered;
}

OptionStep SetLanguage(OptionContext& context, const char* value) {
  if (std::strcmp(value, "ja") == 0) {
    context.commandLine->options.language = DialogLanguage::Japanese;
  } else if (std::strcmp(value, "en") == 0) {
    context.commandLine->options.language = DialogLanguage::English;
  } else {
    context.rejection = "option '--lang' takes ja or en";
    return OptionStep::Rejected;
  }
  return OptionStep::Continue;
}

// The option that argument names, alone or as "--name=value" (then *value
// points after the '=').
const CommandLineOption* FindOption(const char* argument, const OptionContext& context,
                                    const char** value) {
  *value = nullptr;
  for (std::size_t i = 0; i < context.optionCount; ++i) {
    const CommandLineOption& option = context.options[i];
    const std::size_t length = std::strlen(option.longName);
    if (std::strncmp(argument, option.longName, length) == 0 &&
        (argument[length] == '\0' || argument[length] == '=')) {
      if (argument[length] == '=') *value = argument + length + 1;
      return &option;
    }
    if (option.shortName != nullptr && std::strcmp(argument, option.shortName) == 0) {
      return &option;
    }
  }
  return nullptr;
}

// One line that says what is wrong, then the usage, on standard error.
CommandLine BadArguments(CommandLine commandLine, const std::string& line) {
  std::fprintf(stderr, "tk930s-updater: %s\n", line.c_str());
  std::fprintf(stderr, "%s", kUsageWithOptions);
  commandLine.end = CommandLineEnd::BadArguments;
  commandLine.run.reset();
  return commandLine;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

CommandLine ParseWithoutOptions(int argc, char** argv) {
  CommandLine commandLine;
  RunRequest request;
  if (argc >= 2) {
    const char letter = argv[1][0];
    if (letter == 'A') {
      request.mode = RunMode::UpdateBuiltIn;
    } else if (letter == 'B') {
      request.mode = RunMode::Report;
    } else if (letter == 'C') {
      request.mode = RunMode::UpdateFromFile;
      if (argc >= 3) request.imagePath = argv[2];
    } else {
      // Not one of the three modes: say which there are and touch nothing.
      std::printf("%s", kUsageWithoutOptions);
      commandLine.end = CommandLineEnd::UnknownModeLetter;
      return commandLine;
    }
  }
  commandLine.run = request;
  return commandLine;
}

CommandLine ParseWithOptions(int argc, char** argv, OptionContext context) {
  CommandLine commandLine;
  commandLine.optionsGiven = true;
  context.commandLine = &commandLine;
  int next = 1;
  for (; next < argc && argv[next][0] == '-'; ++next) {
    const char* argument = argv[next];
    if (std::strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    const char* value = nullptr;
    const CommandLineOption* option = FindOption(argument, context, &value);
    if (option == nullptr) return BadArguments(commandLine, "unknown option " + Quoted(argument));
    if (option->valueName == nullptr && value != nullptr) {
      return BadArguments(commandLine, "option " + Quoted(option->longName) + " takes no value");
    }
    if (option->valueName != nullptr && value == nullptr) {
      if (next + 1 >= argc) {
        return BadArguments(commandLine, "option " + Quoted(option->longName) + " needs a " +
                                             option->valueName);
      }
      value = argv[++next];
    }
    const OptionStep step = option->apply(context, value);
    if (step == OptionStep::Rejected) {
      std::string line = context.rejection != nullptr ? context.rejection : "option refused";
      if (value != nullptr) line += ", not " + Quoted(value);
      return BadArguments(commandLine, line);
    }
    if (step == OptionStep::Answered) {
      commandLine.end = CommandLineEnd::Answered;
      return commandLine;
    }
  }

  // The mode, as one letter; mode A without one.
  RunRequest request;
  if (next < argc) {
    const char* mode = argv[next++];
    if (std::strcmp(mode, "A") == 0) {
      request.mode = RunMode::UpdateBuiltIn;
    } else if (std::strcmp(mode, "B") == 0) {
      request.mode = RunMode::Report;
    } else if (std::strcmp(mode, "C") == 0) {
      request.mode = RunMode::UpdateFromFile;
      if (next < argc) request.imagePath = argv[next++];
    } else {
      return BadArguments(commandLine, "unknown mode " + Quoted(mode));
    }
  }
  if (next < argc) return BadArguments(commandLine, "unexpected argument " + Quoted(argv[next]));
  commandLine.run = request;
  return commandLine;
}

const ExitStatusHelp kWindowsStatuses[] = {
    {"0", "updated, already current or reported (without options: every run); --help, --version"},
    {"1", "with options: the product was found but cannot be used"},
    {"2", "options that cannot be run (unknown option or mode, extra argument), a log that"
          " cannot be opened, a backup file that exists"},
    {"3", "with options: no product (or the chosen drive is not the product)"},
    {"4", "with options: the image file was rejected"},
    {"5", "with options: the update was cancelled"},
    {"6", "with options: the update failed"},
    {"7", "with options: the flash was updated but the CIS block not restored"},
    {"8", "with options: the backup could not be saved; nothing was written"},
    {"by interrupt", "an interrupt held back during the writes (0xC000013A on Windows)"},
};

}  // namespace

const ProgramHelp kWindowsProgramHelp = {kWindowsStatuses,
                                         sizeof kWindowsStatuses / sizeof kWindowsStatuses[0],
                                         kOptions, sizeof kOptions / sizeof kOptions[0]};

const CommandLineOption kLinuxProgramOptions[] = {
    kHelpOption, kVersionOption, kLangOption, kYesOption, kJsonOption, kLogOption, kBackupOption,
    {"--device", nullptr, "PATH", "use the product at PATH only (/dev/sgN or a sysfs path)",
     SetDevice},
};
const std::size_t kLinuxProgramOptionCount =
    sizeof kLinuxProgramOptions / sizeof kLinuxProgramOptions[0];

CommandLine ParseCommandLineWith(int argc, char** argv, const ProgramHelp& program,
                                 const CommandLineOption* options, std::size_t optionCount) {
  if (argc >= 2 && argv[1][0] == '-') {
    return ParseWithOptions(argc, argv, OptionContext{nullptr, &program, options, optionCount, nullptr});
  }
  return ParseWithoutOptions(argc, argv);
}

CommandLine ParseCommandLine(int argc, char** argv, const ProgramHelp& program) {
  if (program.options != nullptr) {
    return ParseCommandLineWith(argc, argv, program, program.options, program.optionCount);
  }
  return ParseCommandLineWith(argc, argv, program, kOptions, sizeof kOptions / sizeof kOptions[0]);
}

int ExitStatusOf(const RunReport& report) {
  switch (report.outcome) {
    case RunOutcome::Updated:
    case RunOutcome::AlreadyLatest:
    case RunOutcome::Reported:
      return kExitDone;
    case RunOutcome::NoProduct:
      return kExitNoProduct;
    case RunOutcome::NoCisBackup:
    case RunOutcome::ProductUnusable:
      return kExitProductUnusable;
    case RunOutcome::ImageRejected:
      return kExitImageRejected;
    case RunOutcome::Cancelled:
      return kExitCancelled;
    case RunOutcome::Failed:
      return report.versionAfter ? kExitCisNotRestored : kExitUpdateFailed;
    case RunOutcome::BackupNotSaved:
      return kExitBackupNotSaved;
  }
  return kExitUpdateFailed;
}

bool OptionRun::Begin(int* status) {
  const RunOptions& options = commandLine_.options;
  std::string error;
  if (options.logPath && !record_.OpenLog(*options.logPath, &error)) {
    std::fprintf(stderr, "tk930s-updater: log \"%s\" cannot be opened: %s\n",
                 options.logPath->c_str(), error.c_str());
    *status = kExitBadArguments;
    return false;
  }
  if (options.backupPath && !record_.ChooseBackup(*options.backupPath, &error)) {
    std::fprintf(stderr, "tk930s-updater: backup \"%s\" cannot be used: %s\n",
                 options.backupPath->c_str(), error.c_str());
    *status = kExitBadArguments;
    return false;
  }
  if (options.json) SendConsoleToStandardError();
  if (options.language) ChooseDialogLanguage(options.language);
  if (options.unattended) AnswerDialogsUnattended();
  const RunMode mode = commandLine_.run ? commandLine_.run->mode : RunMode::UpdateBuiltIn;
  record_.Event(std::string("start: tk930s-updater ") + TK930S_PROGRAM_VERSION + ", mode " +
                (mode == RunMode::Report ? "B" : mode == RunMode::UpdateFromFile ? "C" : "A") +
                (options.unattended ? ", unattended" : ""));
  return true;
}

bool OptionRun::Start(ProductLocator& locator, int* status) {
  if (!Begin(status)) return false;
  if (ChooseDevice(locator, status)) return true;
  if (*status == kExitNoProduct) {
    RunReport report;
    report.outcome = RunOutcome::NoProduct;
    *status = End(report);
  }
  return false;
}

bool OptionRun::ChooseDevice(ProductLocator& locator, int* status) {
  const std::optional<std::string>& device = commandLine_.options.device;
  if (!device) return true;
  std::string error;
  if (!locator.ChooseDevice(*device, &error)) {
    std::fprintf(stderr, "tk930s-updater: device \"%s\": %s\n", device->c_str(), error.c_str());
    record_.Event("device \"" + *device + "\": " + error);
    *status = kExitBadArguments;
    return false;
  }
  ProductIdentity identity = {};
  if (!locator.FindProduct(&identity)) {
    std::fprintf(stderr, "tk930s-updater: device \"%s\" is not the product\n", device->c_str());
    record_.Event("device \"" + *device + "\" is not the product");
    *status = kExitNoProduct;
    return false;
  }
  return true;
}

RunRequest OptionRun::Request() {
  RunRequest request = *commandLine_.run;
  request.record = &record_;
  return request;
}

int OptionRun::End(const RunReport& report) {
  const int status = ExitStatusOf(report);
  record_.Event(std::string("outcome: ") + OutcomeName(report) + ", exit status " +
                std::to_string(status) +
                (report.failure ? ": " + report.failure->reason : std::string()));
  if (commandLine_.options.json) {
    const std::string json = RunReportJson(report, *commandLine_.run, status);
    (void)std::fwrite(json.data(), 1, json.size(), stdout);
    (void)std::fflush(stdout);
  }
  return status;
}

int ExitStatusWithoutRun(const CommandLine& commandLine, int unknownModeLetterStatus) {
  switch (commandLine.end) {
    case CommandLineEnd::Run:
    case CommandLineEnd::Answered:
      return 0;
    case CommandLineEnd::BadArguments:
      return kExitBadArguments;
    case CommandLineEnd::UnknownModeLetter:
      return unknownModeLetterStatus;
  }
  return kExitBadArguments;
}

void PrepareConsole(const RunRequest& request) {
  // Every line, the progress counter included, shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (request.mode == RunMode::UpdateFromFile && request.imagePath) {
    WriteDebugText(request.imagePath->c_str());
  } else if (request.mode == RunMode::UpdateBuiltIn) {
    ConsoleWrite("Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n");
  }
}

int UpdaterMain(int argc, char** argv, ProductLocator& locator) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  // Without options the Windows program ends with 0 on every path.
  if (!commandLine.run) return ExitStatusWithoutRun(commandLine, 0);
  if (!commandLine.options.Any()) {
    PrepareConsole(*commandLine.run);
    (void)RunUpdater(*commandLine.run, locator);
    return 0;
  }
  OptionRun run(commandLine);
  int status = 0;
  if (!run.Start(locator, &status)) return status;
  const RunRequest request = run.Request();
  PrepareConsole(request);
  return run.End(RunUpdater(request, locator));
}
