// What a run does, and the one table of the letters that name each mode on
// the command line, in the JSON report and in the event log.
#pragma once

#include <optional>

enum class RunMode {
  UpdateBuiltIn,   // "A": update with the image built into the program
  Report,          // "B": report the identity and the firmware version
  UpdateFromFile,  // "C": update with the image of a file
};

struct ModeLetter {
  RunMode mode;
  char letter;
};

inline constexpr ModeLetter kModeLetters[] = {
    {RunMode::UpdateBuiltIn, 'A'},
    {RunMode::Report, 'B'},
    {RunMode::UpdateFromFile, 'C'},
};

// The letter of a mode.
constexpr char LetterOf(RunMode mode) {
  for (const ModeLetter& entry : kModeLetters) {
    if (entry.mode == mode) return entry.letter;
  }
  return 'A';
}

// The mode a letter names (upper case only, as the command line takes it).
constexpr std::optional<RunMode> ModeOfLetter(char letter) {
  for (const ModeLetter& entry : kModeLetters) {
    if (entry.letter == letter) return entry.mode;
  }
  return std::nullopt;
}
