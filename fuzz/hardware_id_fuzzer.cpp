// libFuzzer program: the hardware-ID property (entry in hardware_id.h).
#include "fuzz/hardware_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::HardwareId(data, size);
}
