// The command line: the run mode, the options and their table, --help and
// --version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/exit_status.h"
#include "app/run_context.h"
#include "platform/dialogs.h"

struct CommandLineOption;

// A program whose command line is read: its column of the exit status
// table, for --help, and its option table.
struct ProgramDescription {
  ProgramKind kind;
  const CommandLineOption* options;
  std::size_t optionCount;
};

// The Windows program (and the emulated one): --drive X: chooses the drive.
extern const ProgramDescription kWindowsProgram;
// The Linux program: the Windows program's options, with --device PATH
// instead of --drive X:.
extern const ProgramDescription kLinuxProgram;

// How the command line ends when it asks for no run.
enum class CommandLineEnd {
  Run,           // a run is asked for
  Answered,      // --help or --version was printed (status 0)
  BadArguments,  // options were given, and the line cannot be run (kExitBadArguments)
  // No options, and the first argument is not A, B or C: the usage line was
  // printed (each program keeps its own status).
  UnknownModeLetter,
};

// What the options ask of a run.
struct CommandLineOptions {
  bool unattended = false;  // --yes
  bool json = false;        // --json
  std::optional<std::string> logPath;     // --log
  std::optional<std::string> backupPath;  // --backup
  std::optional<std::string> device;      // --drive or --device
  std::optional<DialogLanguage> language;  // --lang; none: the user's system's
  bool list = false;    // --list: every product found, nothing sent but INQUIRY
  bool all = false;     // --all: the run on every product found, at once
  bool dryRun = false;  // --dry-run: everything up to the question, nothing written
  std::optional<std::string> restorePath;  // --restore: the backup, in the place of the mode

  // Whether any of them was given ("--" alone gives none: the run is the
  // one without options, exit status included).
  bool Any() const {
    return unattended || json || logPath || backupPath || device || language || list || all ||
           dryRun || restorePath;
  }
};

struct CommandLine {
  std::optional<RunRequest> run;  // the run asked for, when end is Run
  CommandLineEnd end = CommandLineEnd::Run;
  bool optionsGiven = false;  // the first argument began with '-'
  CommandLineOptions options;
};

// What an option does once it is read.
enum class OptionStep {
  Continue,  // read the next argument
  // It answers the line (--help, --version): OptionContext::answer prints
  // the answer once the line is known to hold nothing after it, and the
  // program ends with status 0.
  Answered,
  Rejected,  // its value is not one it takes: OptionContext::rejection says why
};

// What an option's action may change or read.
struct OptionContext {
  CommandLine* commandLine;
  const ProgramDescription* program;
  const CommandLineOption* options;  // the whole table, for --help
  std::size_t optionCount;
  const char* rejection;  // set by an option that answers Rejected: one line
  void (*answer)(const OptionContext& context);  // set by an option that answers Answered
};

// One row of the option table. An option that takes a value is given it as
// "--name=value" or as the next argument ("--name value", "-n value").
struct CommandLineOption {
  const char* longName;   // "--help"
  const char* shortName;  // "-h", or nullptr
  const char* valueName;  // "FILE" for --help's list, or nullptr: takes no value
  const char* help;       // one line for --help
  OptionStep (*apply)(OptionContext& context, const char* value);  // value: nullptr without one
};

// Without options (the first argument does not begin with '-'): the run mode
// from the first argument's letter (A without an argument) and, in mode C,
// the image path from the second; a letter other than A, B or C prints the
// usage line to standard output and asks for no run.
//
// With options: the options come first, up to the first argument that does
// not begin with '-' (for the Windows program also '/') or up to "--"; then
// the mode, exactly "A", "B" or "C" (A when none follows), and for C at most
// one image path. Each option may be given once. --help (-h) and --version,
// as the line's last argument, print to standard output; anything else that
// is wrong (an unknown option, a value an option does not take, an empty
// value, an option given twice, an argument after --help or --version, an
// unknown mode, an extra argument) prints one line and the usage to
// standard error. On Windows "/name" stands for "--name" and "/x" for "-x"
// ("/?" for --help), as Windows programs take their switches. The options
// take effect only when the run starts (RunCommandLine).
CommandLine ParseCommandLine(int argc, char** argv,
                             const ProgramDescription& program = kWindowsProgram);

// ParseCommandLine over another option table (a program's own is in its
// description).
CommandLine ParseCommandLineWith(int argc, char** argv, const ProgramDescription& program,
                                 const CommandLineOption* options, std::size_t optionCount);

// The exit status of a command line that asks for no run: 0 after --help
// and --version, kExitBadArguments after options that cannot be run; after
// the usage line of a command line without options, 0 on Windows and
// kExitBadArguments on Linux.
int ExitStatusWithoutRun(const CommandLine& commandLine, ProgramKind program);
