// libFuzzer program: the machine file (entry in machine_file.h).
#include "fuzz/machine_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::MachineFile(data, size);
}
