# Placeholder until the image build step lands: a zero image with the stamp.
set(TK930S_BUILTIN_IMAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/BuiltInImage.cpp)
file(WRITE ${TK930S_BUILTIN_IMAGE_SOURCE}
"#include \"firmware/FirmwareImage.h\"\nconst uint8_t BuiltInImage[kBuiltInImageSize] = {0};\n")
