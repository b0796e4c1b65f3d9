# Build step: writes the deterministic test image.
#   cmake -DSTAMP=<8 hex digits> -DOUTPUT=<file> -P TestImage.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ImageStep.cmake)

foreach(name IN ITEMS STAMP OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "TestImage.cmake needs -D${name}=...")
  endif()
endforeach()

tk930s_write_test_image("${OUTPUT}" "${STAMP}")
