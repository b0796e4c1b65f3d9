// The command line: the option table, the parser, --help and --version.
#include "app/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/console.h"
#include "firmware/firmware_image.h"
#include "platform/interrupt_hold.h"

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
  PrintErrorLine(line);
  std::fputs(kUsageWithOptions, stderr);
  commandLine.end = CommandLineEnd::BadArguments;
  commandLine.run.reset();
  return commandLine;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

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
    kHelpOption, kVersionOption, kLangOption, kYesOption, kJsonOption, kLogOption, kBackupOption,
    {"--device", nullptr, "PATH", "use the product at PATH only (/dev/sgN or a sysfs path)",
     SetDevice},
};

}  // namespace

const ProgramDescription kLinuxProgram = {ProgramKind::Linux, kLinuxOptions,
                                         sizeof kLinuxOptions / sizeof kLinuxOptions[0]};

CommandLine ParseCommandLineWith(int argc, char** argv, const ProgramDescription& program,
                                 const CommandLineOption* options, std::size_t optionCount) {
  if (argc >= 2 && argv[1][0] == '-') {
    return ParseWithOptions(argc, argv,
                            OptionContext{nullptr, &program, options, optionCount, nullptr});
  }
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
