// libFuzzer program: the mounted-devices value and the hint (entry in mounted_devices.h).
#include "fuzz/mounted_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::MountedDevices(data, size);
}
