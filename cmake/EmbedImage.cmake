# Build step: checks the built-in image file and the banner against the
# version stamp, then writes the C++ source holding the image.
#   cmake -DIMAGE=<file> -DSTAMP=<8 hex digits> -DENTRY_SOURCE=<app/updater.cpp>
#         -DOUTPUT=<BuiltInImage.cpp> -P EmbedImage.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ImageStep.cmake)

foreach(name IN ITEMS IMAGE STAMP ENTRY_SOURCE OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "EmbedImage.cmake needs -D${name}=...")
  endif()
endforeach()

# A source left from an earlier good image must not outlive a failed check.
file(REMOVE "${OUTPUT}")

tk930s_check_image("${IMAGE}" "${STAMP}" problem)
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
tk930s_check_banner("${ENTRY_SOURCE}" "${STAMP}" problem)
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
tk930s_write_image_source("${IMAGE}" "${STAMP}" "${OUTPUT}")
