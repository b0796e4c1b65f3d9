// libFuzzer program: the image file (entry in image_file.h).
#include "fuzz/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::ImageFile(data, size);
}
