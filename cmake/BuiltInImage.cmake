# The built-in firmware image: a binary data file named at configure time,
# checked (27,319 bytes, the program's version stamp at 0x1003) and compiled
# into read-only data as BuiltInImage. Without a file the host build uses a
# generated test image; a Windows build does so only when explicitly allowed,
# because a program carrying it would overwrite a real product's flash with
# code that cannot run.
#
# Sets TK930S_BUILTIN_IMAGE_SOURCE (the generated C++ source) and
# TK930S_TEST_IMAGE_FILE (the test image in the build tree).
include(${CMAKE_CURRENT_LIST_DIR}/ImageStep.cmake)

set(TK930S_BUILTIN_IMAGE "" CACHE FILEPATH
    "The 27,319-byte firmware image compiled into the program; relative paths start at the source directory; empty: the generated test image")
option(TK930S_ALLOW_TEST_IMAGE
       "Let a Windows build carry the generated test image, which is not firmware (for builds that never reach a device)"
       OFF)

get_filename_component(tk930s_image_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(tk930s_entry_source ${tk930s_image_root}/app/updater.cpp)
# The firmware's version: the project's own when it sets none (the image
# step's test project).
if(NOT DEFINED TK930S_FIRMWARE_VERSION)
  set(TK930S_FIRMWARE_VERSION ${PROJECT_VERSION})
endif()
tk930s_stamp_from_version("${TK930S_FIRMWARE_VERSION}" TK930S_FIRMWARE_STAMP)

set(TK930S_TEST_IMAGE_FILE ${CMAKE_BINARY_DIR}/generated/tk930s-test-image.bin)
set(TK930S_BUILTIN_IMAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/BuiltInImage.cpp)

set(tk930s_is_windows OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(tk930s_is_windows ON)
endif()

if(TK930S_BUILTIN_IMAGE)
  get_filename_component(tk930s_image "${TK930S_BUILTIN_IMAGE}" ABSOLUTE
                         BASE_DIR "${CMAKE_SOURCE_DIR}")
  tk930s_check_image("${tk930s_image}" "${TK930S_FIRMWARE_STAMP}" tk930s_problem)
  if(tk930s_problem)
    message(FATAL_ERROR "${tk930s_problem}")
  endif()
  set(tk930s_uses_test_image OFF)
elseif(tk930s_is_windows AND NOT TK930S_ALLOW_TEST_IMAGE)
  message(FATAL_ERROR
    "No firmware image for the Windows program: set TK930S_BUILTIN_IMAGE to the "
    "${TK930S_BUILTIN_IMAGE_BYTES}-byte firmware image file. Without one the build would embed "
    "the generated test image, which is not firmware: a program carrying it would "
    "overwrite a real product's flash with code that cannot run. A build that never "
    "reaches a device (CI) may set TK930S_ALLOW_TEST_IMAGE=ON (preset windows-ci).")
else()
  set(tk930s_image ${TK930S_TEST_IMAGE_FILE})
  set(tk930s_uses_test_image ON)
  if(tk930s_is_windows)
    message(WARNING
      "This Windows program carries the generated TEST image (TK930S_ALLOW_TEST_IMAGE=ON). "
      "It must never be run against a real product.")
  endif()
endif()

tk930s_check_banner("${tk930s_entry_source}" "${TK930S_FIRMWARE_STAMP}" tk930s_problem)
if(tk930s_problem)
  message(FATAL_ERROR "${tk930s_problem}")
endif()

set(tk930s_image_step_inputs)
if(tk930s_uses_test_image OR NOT tk930s_is_windows)
  add_custom_command(
    OUTPUT ${TK930S_TEST_IMAGE_FILE}
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${TK930S_FIRMWARE_STAMP} -DOUTPUT=${TK930S_TEST_IMAGE_FILE}
            -P ${CMAKE_CURRENT_LIST_DIR}/TestImage.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/TestImage.cmake ${CMAKE_CURRENT_LIST_DIR}/ImageStep.cmake
    COMMENT "Generating the test firmware image"
    VERBATIM)
  add_custom_target(tk930s_test_image ALL DEPENDS ${TK930S_TEST_IMAGE_FILE})
  # Whatever builds the product also builds the test image, for tests and
  # for users of the Linux program.
  set(tk930s_image_step_inputs ${TK930S_TEST_IMAGE_FILE})
endif()

add_custom_command(
  OUTPUT ${TK930S_BUILTIN_IMAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIMAGE=${tk930s_image} -DSTAMP=${TK930S_FIRMWARE_STAMP}
          -DENTRY_SOURCE=${tk930s_entry_source} -DOUTPUT=${TK930S_BUILTIN_IMAGE_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedImage.cmake
  DEPENDS ${tk930s_image} ${tk930s_entry_source} ${tk930s_image_step_inputs}
          ${CMAKE_CURRENT_LIST_DIR}/EmbedImage.cmake ${CMAKE_CURRENT_LIST_DIR}/ImageStep.cmake
  COMMENT "Checking and embedding the built-in firmware image"
  VERBATIM)

if(TK930S_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/BuiltInImageTests.cmake)
endif()
