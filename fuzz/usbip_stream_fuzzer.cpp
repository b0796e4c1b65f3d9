// libFuzzer program: the USB/IP stream into the device program (entry in usbip_stream.h).
#include "fuzz/usbip_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::UsbipStream(data, size);
}
