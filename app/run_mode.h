// What a run does, and the one table of the letters that name each mode on
// the command line, in the JSON report and in the event log.
#pragma once

#include <optional>

enum class RunMode {
  UpdateBuiltIn,   // "A": update with the image built into the program
  Report,          // "B": report the identity and the firmware version
  UpdateFromFile,  // "C": update with the image of a file
  Restore,         // --restore FILE: update with a backup's flash
};

struct ModeLetter {
  RunMode mode;
  char letter;       // on the command line; 0: none (an option takes its place)
  const char* name;  // in the JSON report and the event log
};

inline constexpr ModeLetter kModeLetters[] = {
    {RunMode::UpdateBuiltIn, 'A', "A"},
    {RunMode::Report, 'B', "B"},
    {RunMode::UpdateFromFile, 'C', "C"},
    {RunMode::Restore, '\0', "restore"},
};

// The name of a mode.
constexpr const char* NameOf(RunMode mode) {
  for (const ModeLetter& entry : kModeLetters) {
    if (entry.mode == mode) return entry.name;
  }
  return "A";
}

// The mode a letter names (upper case only, as the command line takes it).
constexpr std::optional<RunMode> ModeOfLetter(char letter) {
  for (const ModeLetter& entry : kModeLetters) {
    if (letter != '\0' && entry.letter == letter) return entry.mode;
  }
  return std::nullopt;
}
