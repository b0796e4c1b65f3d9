// Fuzz entry: the machine file of the Linux program, any bytes, through the
// loader's text form. Relative paths in it resolve against the empty scratch
// directory, so that no state file of a real run is read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "emulator/machine_file.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

// Nesting reported too deep: the place named is an opening bracket, and the
// text has more of them than the bound has levels.
inline void CheckNestingFault(const std::string& text, const std::string& error) {
  const std::string suffix =
      ": arrays and objects nested deeper than " + std::to_string(emu::kMaxMachineFileNesting) + " levels";
  unsigned long line = 0;
  unsigned long column = 0;
  int used = 0;
  if (error.size() < suffix.size() || error.compare(error.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      std::sscanf(error.c_str(), "machine file 'fuzz.json', line %lu, column %lu%n", &line, &column, &used) != 2 ||
      static_cast<size_t>(used) != error.size() - suffix.size()) {
    return;  // another fault
  }
  FUZZ_CHECK(static_cast<size_t>(std::count(text.begin(), text.end(), '[') +
                                 std::count(text.begin(), text.end(), '{')) > emu::kMaxMachineFileNesting);
  size_t offset = 0;
  for (unsigned long at = 1; at < line && offset < text.size(); ++offset) {
    if (text[offset] == '\n') ++at;
  }
  offset += column - 1;
  FUZZ_CHECK(offset < text.size() && (text[offset] == '[' || text[offset] == '{'));
}

inline int MachineFile(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emu::MachineFileInfo info;
  std::string error;
  std::unique_ptr<emu::Machine> machine =
      emu::ParseMachineText(text, "fuzz.json", ScratchDirectory::Path(), &info, &error);

  // Rejected: with a message that names the file; accepted: without one.
  if (machine == nullptr) {
    FUZZ_CHECK(error.rfind("machine file 'fuzz.json'", 0) == 0);
    CheckNestingFault(text, error);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(info.path == "fuzz.json");
  // Building a machine opens nothing; every product has a letter of its own.
  FUZZ_CHECK(machine->NothingOutstanding());
  std::set<char> letters;
  for (const emu::ProductState& product : info.products) {
    FUZZ_CHECK(product.bridge != nullptr);
    FUZZ_CHECK(product.letter >= 'A' && product.letter <= 'Z');
    FUZZ_CHECK(letters.insert(product.letter).second);
  }
  return 0;
}

}  // namespace fuzz
