// What main does, in steps that can be called one by one: the command line,
// the console, one run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/dialogs.h"
#include "app/product_locator.h"
#include "app/run_record.h"
#include "app/updater.h"

// The exit status of a command line with options that cannot be run: an
// unknown option, a missing value, an unknown mode after the options or an
// extra argument. The same on every program.
constexpr int kExitBadArguments = 2;

// The exit statuses of a run with options, the same on every program.
constexpr int kExitDone = 0;             // updated, already current, or reported
constexpr int kExitProductUnusable = 1;  // found, but it cannot be used (nothing written)
constexpr int kExitNoProduct = 3;
constexpr int kExitImageRejected = 4;
constexpr int kExitCancelled = 5;
constexpr int kExitUpdateFailed = 6;
constexpr int kExitCisNotRestored = 7;  // the flash verified, the CIS block did not
constexpr int kExitBackupNotSaved = 8;  // nothing was written to the product

// The exit status of a run with options, from its report.
int ExitStatusOf(const RunReport& report);

// One row of the exit status table that --help prints.
struct ExitStatusHelp {
  const char* status;   // "0", "1", "by signal"
  const char* meaning;  // one line
};

struct CommandLineOption;

// The program whose command line is read: its exit statuses, for --help,
// and its option table (the Windows program's when null).
struct ProgramHelp {
  const ExitStatusHelp* statuses;
  std::size_t statusCount;
  const CommandLineOption* options = nullptr;
  std::size_t optionCount = 0;
};

// The exit statuses of the Windows program and of the emulated one.
extern const ProgramHelp kWindowsProgramHelp;

// The Linux program's options: the Windows program's, with --device PATH
// instead of --drive X:.
extern const CommandLineOption kLinuxProgramOptions[];
extern const std::size_t kLinuxProgramOptionCount;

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
struct RunOptions {
  bool unattended = false;  // --yes
  bool json = false;        // --json
  std::optional<std::string> logPath;     // --log
  std::optional<std::string> backupPath;  // --backup
  std::optional<std::string> device;      // --drive or --device
  std::optional<DialogLanguage> language;  // --lang; none: the user's system's

  // Whether any of them was given ("--" alone gives none: the run is the
  // one without options, exit status included).
  bool Any() const { return unattended || json || logPath || backupPath || device || language; }
};

struct CommandLine {
  std::optional<RunRequest> run;  // the run asked for, when end is Run
  CommandLineEnd end = CommandLineEnd::Run;
  bool optionsGiven = false;  // the first argument began with '-'
  RunOptions options;
};

// What an option does once it is read.
enum class OptionStep {
  Continue,  // read the next argument
  Answered,  // it printed what was asked; the program ends with status 0
  Rejected,  // its value is not one it takes: OptionContext::rejection says why
};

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
// --version print to standard output; anything else that is wrong prints
// one line and the usage to standard error. The options take effect only
// when the run starts (OptionRun::Start).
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

// A run with options around RunUpdater: the log and the backup file, the
// console on standard error under --json, the dialogs answered under
// --yes, the device chosen; at the end the outcome logged and the JSON
// object printed.
class OptionRun {
 public:
  explicit OptionRun(const CommandLine& commandLine) : commandLine_(commandLine) {}

  // Opens the log, checks the backup file's name, sets the console and the
  // dialogs (their language, unattended answers), then gives the locator
  // the device the options chose and checks that it is the product. False,
  // after one line on standard error, when the run ends here with *status:
  // kExitBadArguments for a log that cannot be opened, a backup file that
  // exists or a malformed device name (nothing is sent to a device), or the
  // no-product status, after End, when the chosen device is not the product.
  bool Start(ProductLocator& locator, int* status);

  // The run to give RunUpdater: the command line's, with the record.
  RunRequest Request();

  // Logs the outcome, prints the JSON object under --json, and gives the
  // exit status.
  int End(const RunReport& report);

 private:
  bool Begin(int* status);
  bool ChooseDevice(ProductLocator& locator, int* status);

  const CommandLine& commandLine_;
  RunRecord record_;
};

// ParseCommandLine, PrepareConsole and RunUpdater in turn; 0 after every
// run, 0 after the usage line of a command line without options, and after
// options the status that ExitStatusWithoutRun gives, or for a run the
// status that ExitStatusOf gives.
int UpdaterMain(int argc, char** argv, ProductLocator& locator);
