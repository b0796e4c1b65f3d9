// The command line: the option table, the parser, --help and --version.
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/console.h"
#include "devloc/drive_letter.h"
#include "firmware/firmware_image.h"
#include "platform/interrupt_hold.h"

namespace {

const char kUsageWithoutOptions[] =
    "Usage: tk930s-updater [A|B|C [image file]]  (A: update, B: report, C: update from file)\n";
const char kUsageWithOptions[] = "Usage: tk930s-updater [options] [A|B|C [image file]]\n";

void PrintHelp(const OptionContext& context);
void PrintVersion(const OptionContext& context);
OptionStep SetLanguage(OptionContext& context, const char* value);

OptionStep AnswerWithHelp(OptionContext& context, const char*) {
  context.answer = PrintHelp;
  return OptionStep::Answered;
}

OptionStep AnswerWithVersion(OptionContext& context, const char*) {
  context.answer = PrintVersion;
  return OptionStep::Answered;
}

// A value that names a file or a device: refused when empty.
OptionStep Named(OptionContext& context, const char* value, const char* what,
                 std::optional<std::string>* into) {
  if (*value == '\0') {
    context.rejection = what;
    return OptionStep::Rejected;
  }
  *into = value;
  return OptionStep::Continue;
}

// An option without a value that turns one of the run's switches on.
template <bool CommandLineOptions::*kSwitch>
OptionStep TurnOn(OptionContext& context, const char*) {
  context.commandLine->options.*kSwitch = true;
  return OptionStep::Continue;
}

OptionStep SetLog(OptionContext& context, const char* value) {
  return Named(context, value, "option '--log' takes a file name",
               &context.commandLine->options.logPath);
}

OptionStep SetBackup(OptionContext& context, const char* value) {
  return Named(context, value, "option '--backup' takes a file name",
               &context.commandLine->options.backupPath);
}

OptionStep SetRestore(OptionContext& context, const char* value) {
  return Named(context, value, "option '--restore' takes a backup file",
               &context.commandLine->options.restorePath);
}

OptionStep SetDrive(OptionContext& context, const char* value) {
  if (!DriveIndexOf(value)) {
    context.rejection = "option '--drive' takes a drive letter such as E:";
    return OptionStep::Rejected;
  }
  context.commandLine->options.device = value;
  return OptionStep::Continue;
}

OptionStep SetDevice(OptionContext& context, const char* value) {
  return Named(context, value, "option '--device' takes a path",
               &context.commandLine->options.device);
}

const CommandLineOption kHelpOption = {"--help", "-h", nullptr, "print this help and end",
                                       AnswerWithHelp};
const CommandLineOption kVersionOption = {
    "--version", nullptr, nullptr, "print the program's version and the built-in image's, and end",
    AnswerWithVersion};
const CommandLineOption kLangOption = {
    "--lang", nullptr, "ja|en", "dialogs in Japanese or English (default: the user's language)",
    SetLanguage};
const CommandLineOption kYesOption = {
    "--yes", nullptr, nullptr,
    "unattended: no dialog, texts on stderr, update Yes, retry Yes once",
    TurnOn<&CommandLineOptions::unattended>};
const CommandLineOption kJsonOption = {
    "--json", nullptr, nullptr, "one JSON report on stdout at the end; console lines on stderr",
    TurnOn<&CommandLineOptions::json>};
const CommandLineOption kLogOption = {"--log", nullptr, "FILE",
                                      "append one timestamped line per event to FILE", SetLog};
const CommandLineOption kBackupOption = {
    "--backup", nullptr, "FILE",
    "save the flash and CIS block to the new FILE (with --all: in the folder FILE) first",
    SetBackup};
const CommandLineOption kListOption = {
    "--list", nullptr, nullptr, "list every product found (nothing sent but INQUIRY), and end",
    TurnOn<&CommandLineOptions::list>};
const CommandLineOption kAllOption = {
    "--all", nullptr, nullptr, "run on every product found, all at once (with --yes or --dry-run)",
    TurnOn<&CommandLineOptions::all>};
const CommandLineOption kDryRunOption = {
    "--dry-run", nullptr, nullptr, "do all up to the question, write nothing, say what would be",
    TurnOn<&CommandLineOptions::dryRun>};
const CommandLineOption kRestoreOption = {
    "--restore", nullptr, "FILE", "in the place of the mode: write a backup's flash back",
    SetRestore};

// Every option, in the order --help lists them.
const CommandLineOption kOptions[] = {
    kHelpOption,   kVersionOption, kLangOption,   kYesOption,
    kJsonOption,   kLogOption,     kBackupOption, kListOption,
    kAllOption,    kDryRunOption,  kRestoreOption,
    {"--drive", nullptr, "X:", "use the product on drive X: only", SetDrive},
};

void PrintHelp(const OptionContext& context) {
  std::printf("%s", kUsageWithOptions);
  std::printf(
      "Updates the firmware of a USB optical drive built around the Tavik TK930S bridge.\n"
      "\n"
      "Modes:\n"
      "  A           update with the firmware built into the program (also without a mode)\n"
      "  B           report the product's identity and firmware version\n"
      "  C [file]    update from an image file (default %s)\n"
      "\n"
      "Options (only when the first argument begins with '-'%s; each once; the mode follows):\n",
      kDefaultImagePath, context.program->kind == ProgramKind::Windows ? " or '/'" : "");
  for (std::size_t i = 0; i < context.optionCount; ++i) {
    const CommandLineOption& option = context.options[i];
    std::string names = option.longName;
    if (option.shortName != nullptr) names = std::string(option.shortName) + ", " + names;
    if (option.valueName != nullptr) names += std::string(" ") + option.valueName;
    std::printf("  %-14s%s%s\n", names.c_str(), names.size() >= 14 ? " " : "", option.help);
  }
  std::printf("  %-14s%s\n", "--", "end of the options");
  std::printf("\nExit status:\n");
  const ProgramKind program = context.program->kind;
  for (std::size_t i = 0; i < kExitStatusRowCount; ++i) {
    const ExitStatusRow& row = kExitStatusTable[i];
    std::printf("  %-13s%s\n", row.Status(program), row.Meaning(program));
  }
  // The interrupts the hold takes, in lines of at most 78 columns.
  std::printf("\nHeld back during the writes until the product is safe:\n");
  const std::string names = HeldInterruptNames();
  std::string line = " ";
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    const std::string word = names.substr(at, end - at);
    if (line.size() > 1 && line.size() + 1 + word.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += " " + word;
    at = end + 1;
  }
  std::printf("%s\n", line.c_str());
}

void PrintVersion(const OptionContext&) {
  const FirmwareVersion firmware = BuiltInImageVersion();
  std::printf("tk930s-updater %s\n", TK930S_PROGRAM_VERSION);
  std::printf("built-in image: %s, %u bytes%s\n", firmware.Text().c_str(),
              static_cast<unsigned>(kBuiltInImageSize),
              BuiltInImageIsTestImage()
                  ? ", the generated test image (not firmware: never write it to a real product)"
                  : "");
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

// Whether argument is an option of this program's line: it begins with '-',
// or on Windows with '/'.
bool IsOption(const char* argument, const OptionContext& context) {
  return argument[0] == '-' || (argument[0] == '/' && context.program->kind == ProgramKind::Windows);
}

// The option that argument names, alone or as "--name=value" (then *value
// points after the '='). On Windows "/name", "/name=value" and "/name:value"
// stand for "--name" and its value, "/x" for "-x", and "/?" for "-h".
const CommandLineOption* FindOption(const char* argument, const OptionContext& context,
                                    const char** value) {
  *value = nullptr;
  if (argument[0] == '/') {
    std::string name = argument + 1;
    std::size_t valueAt = name.find_first_of("=:");
    if (valueAt != std::string::npos) name.resize(valueAt);
    const std::string spelled = name == "?" ? "-h" : (name.size() == 1 ? "-" : "--") + name;
    const CommandLineOption* option = FindOption(spelled.c_str(), context, value);
    if (option != nullptr && valueAt != std::string::npos) *value = argument + 1 + valueAt + 1;
    return option;
  }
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
  PrintErrorLine(line);
  std::fputs(kUsageWithOptions, stderr);
  commandLine.end = CommandLineEnd::BadArguments;
  commandLine.run.reset();
  return commandLine;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

// Options that cannot go together, in one phrase; empty when they can.
std::string OptionClash(const CommandLineOptions& options, const ProgramDescription& program) {
  const char* device = program.kind == ProgramKind::Windows ? "'--drive'" : "'--device'";
  if (options.list && (options.all || options.dryRun || options.backupPath || options.restorePath)) {
    return "option '--list' reads only: not with --all, --dry-run, --backup or --restore";
  }
  if (options.all && options.device) {
    return std::string("options '--all' and ") + device + " exclude each other";
  }
  if (options.all && !options.unattended && !options.dryRun) {
    return "option '--all' needs --yes or --dry-run: one question cannot stand for every product";
  }
  return std::string();
}

CommandLine ParseWithoutOptions(int argc, char** argv) {
  CommandLine commandLine;
  RunRequest request;
  if (argc >= 2) {
    const std::optional<RunMode> mode = ModeOfLetter(argv[1][0]);
    if (!mode) {
      // Not one of the three modes: say which there are and touch nothing.
      std::printf("%s", kUsageWithoutOptions);
      commandLine.end = CommandLineEnd::UnknownModeLetter;
      return commandLine;
    }
    request.mode = *mode;
    if (request.mode == RunMode::UpdateFromFile && argc >= 3) request.imagePath = argv[2];
  }
  commandLine.run = request;
  return commandLine;
}

CommandLine ParseWithOptions(int argc, char** argv, OptionContext context) {
  CommandLine commandLine;
  commandLine.optionsGiven = true;
  context.commandLine = &commandLine;
  int next = 1;
  std::vector<const CommandLineOption*> given;
  for (; next < argc && IsOption(argv[next], context); ++next) {
    const char* argument = argv[next];
    if (std::strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    const char* value = nullptr;
    const CommandLineOption* option = FindOption(argument, context, &value);
    if (option == nullptr) return BadArguments(commandLine, "unknown option " + Quoted(argument));
    if (std::find(given.begin(), given.end(), option) != given.end()) {
      return BadArguments(commandLine, "option " + Quoted(option->longName) + " is given twice");
    }
    given.push_back(option);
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
      if (next + 1 < argc) {
        return BadArguments(commandLine, "option " + Quoted(option->longName) +
                                             " takes no argument after it, not " +
                                             Quoted(argv[next + 1]));
      }
      if (context.answer != nullptr) context.answer(context);
      commandLine.end = CommandLineEnd::Answered;
      return commandLine;
    }
  }

  const CommandLineOptions& options = commandLine.options;
  if (const std::string clash = OptionClash(options, *context.program); !clash.empty()) {
    return BadArguments(commandLine, clash);
  }
  // --list and --restore take the place of the mode.
  RunRequest request;
  if (options.list || options.restorePath) {
    if (next < argc) {
      return BadArguments(commandLine, std::string("option ") +
                                           (options.list ? "'--list'" : "'--restore'") +
                                           " takes the place of the mode, not " + Quoted(argv[next]));
    }
    if (options.restorePath) {
      request.mode = RunMode::Restore;
      request.imagePath = options.restorePath;
    }
    commandLine.run = request;
    return commandLine;
  }
  // The mode, as one letter; mode A without one.
  if (next < argc) {
    const char* letter = argv[next++];
    const std::optional<RunMode> mode =
        letter[0] != '\0' && letter[1] == '\0' ? ModeOfLetter(letter[0]) : std::nullopt;
    if (!mode) return BadArguments(commandLine, "unknown mode " + Quoted(letter));
    request.mode = *mode;
    if (request.mode == RunMode::UpdateFromFile && next < argc) request.imagePath = argv[next++];
  }
  if (next < argc) return BadArguments(commandLine, "unexpected argument " + Quoted(argv[next]));
  commandLine.run = request;
  return commandLine;
}

}  // namespace

const ProgramDescription kWindowsProgram = {ProgramKind::Windows, kOptions,
                                           sizeof kOptions / sizeof kOptions[0]};

namespace {

const CommandLineOption kLinuxOptions[] = {
    kHelpOption,   kVersionOption, kLangOption,   kYesOption,
    kJsonOption,   kLogOption,     kBackupOption, kListOption,
    kAllOption,    kDryRunOption,  kRestoreOption,
    {"--device", nullptr, "PATH", "use the product at PATH only (/dev/sgN, /dev/srN or a sysfs path)",
     SetDevice},
};

}  // namespace

const ProgramDescription kLinuxProgram = {ProgramKind::Linux, kLinuxOptions,
                                         sizeof kLinuxOptions / sizeof kLinuxOptions[0]};

CommandLine ParseCommandLineWith(int argc, char** argv, const ProgramDescription& program,
                                 const CommandLineOption* options, std::size_t optionCount) {
  const OptionContext context{nullptr, &program, options, optionCount, nullptr, nullptr};
  if (argc >= 2 && IsOption(argv[1], context)) return ParseWithOptions(argc, argv, context);
  return ParseWithoutOptions(argc, argv);
}

CommandLine ParseCommandLine(int argc, char** argv, const ProgramDescription& program) {
  return ParseCommandLineWith(argc, argv, program, program.options, program.optionCount);
}

int ExitStatusWithoutRun(const CommandLine& commandLine, ProgramKind program) {
  switch (commandLine.end) {
    case CommandLineEnd::Run:
    case CommandLineEnd::Answered:
      return kExitDone;
    case CommandLineEnd::BadArguments:
      return kExitBadArguments;
    case CommandLineEnd::UnknownModeLetter:
      return program == ProgramKind::Linux ? kExitBadArguments : kExitDone;
  }
  return kExitBadArguments;
}
