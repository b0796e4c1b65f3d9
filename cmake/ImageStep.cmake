# Functions of the built-in image step, shared by the configure step
# (BuiltInImage.cmake) and the build-time scripts (EmbedImage.cmake,
# TestImage.cmake). Plain CMake, so that both builds can run them.

set(TK930S_BUILTIN_IMAGE_BYTES 27319)
set(TK930S_STAMP_OFFSET 4099)  # 0x1003

# The version stamp for a program version "3.20.13.3": each number is the
# two hexadecimal digits of one byte, "03201303" (lower-case hex, no blanks).
function(tk930s_stamp_from_version version out)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "Program version \"${version}\" must have four numbers, like 3.20.13.3.")
  endif()
  set(stamp "")
  foreach(part IN LISTS parts)
    if(NOT part MATCHES "^[0-9][0-9]?$")
      message(FATAL_ERROR "Program version \"${version}\": each number must be one or two "
                          "digits, read as the hexadecimal digits of one stamp byte.")
    endif()
    string(LENGTH "${part}" length)
    if(length EQUAL 1)
      set(part "0${part}")
    endif()
    string(APPEND stamp "${part}")
  endforeach()
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

# "03201303" -> "03 20 13 03"
function(tk930s_spaced_hex hex out)
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "\\1 " spaced "${hex}")
  string(STRIP "${spaced}" spaced)
  set(${out} "${spaced}" PARENT_SCOPE)
endfunction()

# Sets <out> to a message saying what is wrong with the image file, or to ""
# when it is 27,319 bytes long with <stamp> at 0x1003..0x1006.
function(tk930s_check_image file stamp out)
  set(${out} "" PARENT_SCOPE)
  tk930s_spaced_hex("${stamp}" want)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(${out} "Built-in image \"${file}\" is not a file (TK930S_BUILTIN_IMAGE)." PARENT_SCOPE)
    return()
  endif()
  file(SIZE "${file}" size)
  if(NOT size EQUAL TK930S_BUILTIN_IMAGE_BYTES)
    set(${out} "Built-in image \"${file}\" has the wrong size: ${size} bytes; it must be exactly ${TK930S_BUILTIN_IMAGE_BYTES} bytes." PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" found OFFSET ${TK930S_STAMP_OFFSET} LIMIT 4 HEX)
  string(TOLOWER "${stamp}" stamp)
  if(NOT found STREQUAL stamp)
    tk930s_spaced_hex("${found}" found)
    set(${out} "Built-in image \"${file}\" has the wrong version stamp: ${found} at 0x1003..0x1006; it must be ${want}, the version of this program." PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to a message when the banner in <entry_source> does not show the
# version of <stamp> ("Ver03.20.13.03"), or to "".
function(tk930s_check_banner entry_source stamp out)
  set(${out} "" PARENT_SCOPE)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "Ver\\1.\\2.\\3.\\4" want "${stamp}")
  file(READ "${entry_source}" text)
  set(hex "[0-9A-Fa-f][0-9A-Fa-f]")
  if(NOT text MATCHES "Firmware Update Utility (Ver${hex}\\.${hex}\\.${hex}\\.${hex})")
    set(${out} "The banner in \"${entry_source}\" has no version text \"Firmware Update Utility VerNN.NN.NN.NN\" to check against the built-in image's stamp ${want}." PARENT_SCOPE)
    return()
  endif()
  set(found "${CMAKE_MATCH_1}")
  string(TOLOWER "${found}" found_lower)
  string(TOLOWER "${want}" want_lower)
  if(NOT found_lower STREQUAL want_lower)
    set(${out} "The banner in \"${entry_source}\" says ${found}, but the built-in image's version stamp is ${want}." PARENT_SCOPE)
  endif()
endfunction()

# Writes the deterministic test image: 27,319 bytes from a fixed linear
# congruential sequence, with <stamp> at 0x1003 and a plain-text marker from
# 0x1008. Its bytes are never 0x00 or 0xFF, so that zero-filled or blanked
# bytes stand out wherever they land. It is not firmware and cannot run.
function(tk930s_write_test_image path stamp)
  set(marker "TK930S TEST IMAGE - NOT FIRMWARE")
  string(LENGTH "${marker}" marker_length)
  math(EXPR stamp_end "${TK930S_STAMP_OFFSET} + 4")
  math(EXPR marker_at "${TK930S_STAMP_OFFSET} + 5")
  math(EXPR marker_end "${marker_at} + ${marker_length}")
  math(EXPR last "${TK930S_BUILTIN_IMAGE_BYTES} - 1")
  set(stamp_chars "")
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\1;\\2;\\3;\\4" stamp_bytes "${stamp}")
  foreach(hex IN LISTS stamp_bytes)
    math(EXPR value "0x${hex}")
    string(ASCII ${value} char)
    string(APPEND stamp_chars "${char}")
  endforeach()

  set(content "")
  set(state 1)
  foreach(offset RANGE 0 ${last})
    math(EXPR state "(${state} * 1103515245 + 12345) % 2147483648")
    if(offset EQUAL TK930S_STAMP_OFFSET)
      string(APPEND content "${stamp_chars}")
    elseif(offset EQUAL marker_at)
      string(APPEND content "${marker}")
    elseif((offset GREATER TK930S_STAMP_OFFSET AND offset LESS stamp_end) OR
           (offset GREATER marker_at AND offset LESS marker_end))
      # already written with the stamp or the marker
    else()
      math(EXPR value "1 + ((${state} >> 16) % 254)")
      string(ASCII ${value} char)
      string(APPEND content "${char}")
    endif()
  endforeach()
  file(WRITE "${path}" "${content}")
endfunction()

# Writes the C++ source that holds the image's bytes as BuiltInImage and
# checks at compile time that kLatestFirmwareVersion equals its stamp.
function(tk930s_write_image_source image stamp output)
  file(READ "${image}" hex HEX)
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\1, 0x\\2, 0x\\3, 0x\\4" stamp_bytes "${stamp}")
  tk930s_spaced_hex("${stamp}" spaced)
  get_filename_component(name "${image}" NAME)
  file(WRITE "${output}"
"// Generated by the built-in image step from ${name}; do not edit.
#include \"firmware/firmware_image.h\"

namespace {
constexpr uint8_t kStamp[4] = {${stamp_bytes}};
}  // namespace

static_assert(kBuiltInImageSize == ${TK930S_BUILTIN_IMAGE_BYTES}, \"kBuiltInImageSize differs from the size of the built-in image\");
static_assert(kLatestFirmwareVersion.bytes[0] == kStamp[0] &&
              kLatestFirmwareVersion.bytes[1] == kStamp[1] &&
              kLatestFirmwareVersion.bytes[2] == kStamp[2] &&
              kLatestFirmwareVersion.bytes[3] == kStamp[3],
              \"kLatestFirmwareVersion differs from the built-in image's version stamp ${spaced}\");

const uint8_t BuiltInImage[kBuiltInImageSize] = {
${body}
};
")
endfunction()
