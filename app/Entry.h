// What main does, in steps that can be called one by one: the command line,
// the console, one run.
#pragma once

#include <cstddef>
#include <optional>

#include "app/Dialogs.h"
#include "app/ProductLocator.h"
#include "app/Updater.h"

// The exit status of a command line with options that cannot be run: an
// unknown option, a missing value, an unknown mode after the options or an
// extra argument. The same on every program.
constexpr int kExitBadArguments = 2;

// One row of the exit status table that --help prints.
struct ExitStatusHelp {
  const char* status;   // "0", "1", "by signal"
  const char* meaning;  // one line
};

// The program whose command line is read: its exit statuses, for --help.
struct ProgramHelp {
  const ExitStatusHelp* statuses;
  std::size_t statusCount;
};

// The exit statuses of the Windows program and of the emulated one.
extern const ProgramHelp kWindowsProgramHelp;

// How the command line ends when it asks for no run.
enum class CommandLineEnd {
  Run,           // a run is asked for
  Answered,      // --help or --version was printed (status 0)
  BadArguments,  // options were given, and the line cannot be run (kExitBadArguments)
  // No options, and the first argument is not A, B or C: the usage line was
  // printed (each program keeps its own status).
  UnknownModeLetter,
};

struct CommandLine {
  std::optional<RunRequest> run;  // the run asked for, when end is Run
  CommandLineEnd end = CommandLineEnd::Run;
  bool optionsGiven = false;  // the first argument began with '-'
  // The dialogs' language that --lang chose; none: the user's system's.
  std::optional<DialogLanguage> dialogLanguage;
};

// What an option does once it is read.
enum class OptionStep {
  Continue,  // read the next argument
  Answered,  // it printed what was asked; the program ends with status 0
  Rejected,  // its value is not one it takes: OptionContext::rejection says why
};

struct CommandLineOption;

// What an option's action may change or read.
struct OptionContext {
  CommandLine* commandLine;
  const ProgramHelp* program;
  const CommandLineOption* options;  // the whole table, for --help
  std::size_t optionCount;
  const char* rejection;  // set by an option that answers Rejected: one line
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
// not begin with '-' or up to "--"; then the mode, exactly "A", "B" or "C"
// (A when none follows), and for C at most one image path. --help (-h) and
// --version print to standard output; --lang ja|en chooses the dialogs'
// language for the run (ChooseDialogLanguage, once the line asks for a
// run); anything else that is wrong prints one line and the usage to
// standard error.
CommandLine ParseCommandLine(int argc, char** argv,
                             const ProgramHelp& program = kWindowsProgramHelp);

// ParseCommandLine over another option table (the program's own is --help,
// --version and --lang).
CommandLine ParseCommandLineWith(int argc, char** argv, const ProgramHelp& program,
                                 const CommandLineOption* options, std::size_t optionCount);

// The exit status of a command line that asks for no run; a program without
// options ends with unknownModeLetterStatus after the usage line.
int ExitStatusWithoutRun(const CommandLine& commandLine, int unknownModeLetterStatus);

// Makes standard output unbuffered (the progress counter shows at once),
// sends mode C's image path to the debugger output and prints mode A's
// banner.
void PrepareConsole(const RunRequest& request);

// ParseCommandLine, PrepareConsole and RunUpdater in turn; 0 after every
// run, 0 after the usage line of a command line without options, and after
// options the status that ExitStatusWithoutRun gives.
int UpdaterMain(int argc, char** argv, ProductLocator& locator);
