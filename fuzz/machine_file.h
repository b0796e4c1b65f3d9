// Fuzz entry: the machine file of the Linux program, any bytes, through the
// loader's text form. Relative paths in it resolve against the empty scratch
// directory, so that no state file of a real run is read.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "emulator/machine_file.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

inline int MachineFile(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emu::MachineFileInfo info;
  std::string error;
  std::unique_ptr<emu::Machine> machine =
      emu::ParseMachineText(text, "fuzz.json", ScratchDirectory::Path(), &info, &error);

  // Rejected: with a message that names the file; accepted: without one.
  if (machine == nullptr) {
    FUZZ_CHECK(error.rfind("machine file 'fuzz.json'", 0) == 0);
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
