# Generates the dialog texts from their one source, app/dialog_texts.txt
# (UTF-8): each text, in Japanese and in English, as its characters and as
# UTF-16 (what the Windows program hands its message boxes); a table of
# every character the texts use outside ASCII as code page 932 bytes and as
# UTF-8, by which the emulated Windows logs what its message boxes are given
# as the bytes the program has always shown; and the side-by-side table of
# docs/dialogs.md. The conversions are made here on the build host with
# iconv. A text that code page 932 cannot hold, or that does not come back
# unchanged from it, stops the build.
#
# Run with cmake -P and
#   -DSOURCE=        the table of texts
#   -DICONV=         the iconv program
#   -DWORK_DIR=      a directory for the conversions' files
#   -DTEXTS_HEADER=  the header to write (declarations kText<Name>)
#   -DTEXTS_SOURCE=  the source to write (the texts)
#   -DCHARACTERS_SOURCE=  the source to write (the character table)
#   -DDIALOGS_DOC=   the Markdown table of the texts to write
cmake_minimum_required(VERSION 3.25)

foreach(variable SOURCE ICONV WORK_DIR TEXTS_HEADER TEXTS_SOURCE CHARACTERS_SOURCE DIALOGS_DOC)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "DialogTexts.cmake needs -D${variable}=...")
  endif()
endforeach()

# Bytes (as hex digits) as a C++ string literal of \x escapes, 18 bytes to a
# line.
function(tk930s_c_literal hex out)
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" digits)
  set(result "")
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 36 piece)
    string(REGEX REPLACE "(..)" "\\\\x\\1" piece "${piece}")
    string(APPEND result "\n    \"${piece}\"")
    math(EXPR at "${at} + 36")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# UTF-16LE bytes (as hex digits) as a C++ char16_t string literal of \x
# escapes, one per code unit, 12 units to a line.
function(tk930s_utf16_literal hex out)
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" digits)
  set(result "")
  set(piece "")
  set(units 0)
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 2 low)
    math(EXPR highAt "${at} + 2")
    string(SUBSTRING "${hex}" ${highAt} 2 high)
    string(APPEND piece "\\x${high}${low}")
    math(EXPR units "${units} + 1")
    if(units EQUAL 12)
      string(APPEND result "\n     u\"${piece}\"")
      set(piece "")
      set(units 0)
    endif()
    math(EXPR at "${at} + 4")
  endwhile()
  if(NOT piece STREQUAL "" OR result STREQUAL "")
    string(APPEND result "\n     u\"${piece}\"")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# file converted by iconv from one encoding to another into output.
function(tk930s_convert from to file output what)
  execute_process(COMMAND "${ICONV}" -f ${from} -t ${to} "${file}"
                  OUTPUT_FILE "${output}" ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(STRIP "${error}" error)
    message(FATAL_ERROR "${SOURCE}: ${what} cannot be converted from ${from} to ${to} (${error})")
  endif()
endfunction()

# file(READ) drops carriage returns, so that a table checked out with CR LF
# line ends gives the same texts.
file(READ "${SOURCE}" content)
if(NOT content MATCHES "\n$")
  string(APPEND content "\n")
endif()

# The entries: a line "[Name] note", the Japanese text's lines, a line
# "[en]", the English text's lines.
set(names)
set(current "")
set(lineNumber 0)
while(NOT content STREQUAL "")
  string(FIND "${content}" "\n" end)
  string(SUBSTRING "${content}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${content}" ${next} -1 content)
  math(EXPR lineNumber "${lineNumber} + 1")
  if(line MATCHES "^\\[([A-Z][A-Za-z0-9]*)\\] ([^\\[]+)$")
    set(current "${CMAKE_MATCH_1}")
    if(current IN_LIST names)
      message(FATAL_ERROR "${SOURCE}:${lineNumber}: a second text named ${current}")
    endif()
    list(APPEND names ${current})
    set(note_${current} "${CMAKE_MATCH_2}")
    set(language ja)
    set(text_${current}_ja "")
    set(started_${current}_ja OFF)
    set(english_${current} OFF)
  elseif(current STREQUAL "")
    if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
      message(FATAL_ERROR "${SOURCE}:${lineNumber}: expected an entry's first line, [Name] and what the text says")
    endif()
  elseif(line STREQUAL "[en]")
    if(english_${current})
      message(FATAL_ERROR "${SOURCE}:${lineNumber}: a second English text of ${current}")
    endif()
    set(english_${current} ON)
    set(language en)
    set(text_${current}_en "")
    set(started_${current}_en OFF)
  else()
    if(started_${current}_${language})
      string(APPEND text_${current}_${language} "\n")
    endif()
    string(APPEND text_${current}_${language} "${line}")
    set(started_${current}_${language} ON)
  endif()
endwhile()
if(NOT names)
  message(FATAL_ERROR "${SOURCE} holds no texts")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(characters)
set(declarations "")
set(definitions "")
set(docRows "")
foreach(name IN LISTS names)
  if(NOT english_${name})
    message(FATAL_ERROR "${SOURCE}: the text ${name} has no English text (a line [en] and its lines)")
  endif()
  set(forms "")
  foreach(language ja en)
    string(REGEX REPLACE "\n+$" "" text "${text_${name}_${language}}")
    if(text STREQUAL "")
      message(FATAL_ERROR "${SOURCE}: the ${language} text of ${name} is empty")
    endif()
    set(text_${language} "${text}")
    set(utf8File "${WORK_DIR}/${name}.${language}.utf8")
    set(cp932File "${WORK_DIR}/${name}.${language}.cp932")
    set(backFile "${WORK_DIR}/${name}.${language}.back")
    set(utf16File "${WORK_DIR}/${name}.${language}.utf16")
    file(WRITE "${utf8File}" "${text}")
    tk930s_convert(UTF-8 CP932 "${utf8File}" "${cp932File}" "the ${language} text of ${name}")
    tk930s_convert(CP932 UTF-8 "${cp932File}" "${backFile}" "the code page 932 form of ${name} (${language})")
    tk930s_convert(UTF-8 UTF-16LE "${utf8File}" "${utf16File}" "the ${language} text of ${name}")
    file(READ "${utf8File}" utf8Hex HEX)
    file(READ "${backFile}" backHex HEX)
    if(NOT utf8Hex STREQUAL backHex)
      message(FATAL_ERROR "${SOURCE}: the ${language} text of ${name} does not come back unchanged from "
                          "code page 932 (a character with another code page 932 form, or none)")
    endif()
    file(READ "${utf16File}" utf16Hex HEX)

    # Its characters outside ASCII, by the length of each UTF-8 sequence.
    string(LENGTH "${text}" length)
    set(at 0)
    while(at LESS length)
      math(EXPR digit "${at} * 2")
      string(SUBSTRING "${utf8Hex}" ${digit} 2 leadHex)
      math(EXPR lead "0x${leadHex}")
      if(lead LESS 128)
        set(size 1)
      elseif(lead LESS 224)
        set(size 2)
      elseif(lead LESS 240)
        set(size 3)
      else()
        set(size 4)
      endif()
      if(size GREATER 1)
        string(SUBSTRING "${text}" ${at} ${size} character)
        list(APPEND characters "${character}")
      endif()
      math(EXPR at "${at} + ${size}")
    endwhile()

    tk930s_c_literal("${utf8Hex}" utf8Literal)
    tk930s_utf16_literal("${utf16Hex}" utf16Literal)
    if(NOT forms STREQUAL "")
      string(APPEND forms ",\n")
    endif()
    string(APPEND forms "    // ${language}\n    {${utf8Literal},${utf16Literal}}")
  endforeach()
  string(APPEND declarations "\n// ${note_${name}}\nextern const DialogMessage kText${name};\n")
  string(APPEND definitions "\n// ${note_${name}}\nconst DialogMessage kText${name} = {\n${forms}};\n")

  # The row of docs/dialogs.md: line ends as <br>, a bar escaped.
  foreach(language ja en)
    string(REPLACE "|" "\\|" cell "${text_${language}}")
    string(REPLACE "\n" "<br>" cell_${language} "${cell}")
  endforeach()
  string(APPEND docRows "| ${name} | ${note_${name}} | ${cell_ja} | ${cell_en} |\n")
endforeach()

set(generated "Generated by cmake/DialogTexts.cmake from app/dialog_texts.txt; edit that file")
file(WRITE "${TEXTS_HEADER}.new"
     "// The updater's dialog texts, each in Japanese and in English, as UTF-8\n"
     "// characters and as UTF-16.\n// ${generated}.\n#pragma once\n\n#include \"app/dialogs.h\"\n${declarations}")
file(WRITE "${TEXTS_SOURCE}.new"
     "// The updater's dialog texts.\n// ${generated}.\n#include \"app/dialog_texts.h\"\n${definitions}")
file(WRITE "${DIALOGS_DOC}.new"
     "# The dialogs' texts\n\n"
     "Every message box of the updater, in Japanese and in English, under the\n"
     "caption of the first row. The program shows the Japanese texts when the\n"
     "user's language is Japanese and the English ones otherwise; `--lang ja` or\n"
     "`--lang en` chooses (see the README). The Japanese texts are the product's\n"
     "own; the English ones are ours, written to say the same.\n\n"
     "This file is generated from `app/dialog_texts.txt` by\n"
     "`cmake/DialogTexts.cmake`, and the test `docs.dialogs_current` fails when\n"
     "the two differ: edit the texts there, build, and copy\n"
     "`build/host/generated/texts/dialogs.md` over this file.\n\n"
     "| Text | When or what | Japanese | English |\n"
     "|---|---|---|---|\n"
     "${docRows}")


# The characters, each on a line of its own, converted at once.
list(REMOVE_DUPLICATES characters)
set(charactersFile "${WORK_DIR}/characters.utf8")
set(charactersCp932File "${WORK_DIR}/characters.cp932")
file(WRITE "${charactersFile}" "")
foreach(character IN LISTS characters)
  file(APPEND "${charactersFile}" "${character}\n")
endforeach()
tk930s_convert(UTF-8 CP932 "${charactersFile}" "${charactersCp932File}" "the texts' characters")
file(READ "${charactersCp932File}" cp932Hex HEX)
string(LENGTH "${cp932Hex}" digits)
set(entries)
set(at 0)
foreach(character IN LISTS characters)
  # One byte, or two after a lead byte (0x81-0x9F, 0xE0-0xFC), then the line feed.
  string(SUBSTRING "${cp932Hex}" ${at} 2 leadHex)
  math(EXPR lead "0x${leadHex}")
  if((lead GREATER_EQUAL 129 AND lead LESS_EQUAL 159) OR (lead GREATER_EQUAL 224 AND lead LESS_EQUAL 252))
    set(digitCount 4)
  else()
    set(digitCount 2)
  endif()
  string(SUBSTRING "${cp932Hex}" ${at} ${digitCount} codeHex)
  math(EXPR at "${at} + ${digitCount}")
  string(SUBSTRING "${cp932Hex}" ${at} 2 lineFeed)
  if(NOT lineFeed STREQUAL "0a")
    message(FATAL_ERROR "${SOURCE}: the code page 932 form of the character list is out of step")
  endif()
  math(EXPR at "${at} + 2")
  string(HEX "${character}" characterHex)
  list(APPEND entries "${codeHex}:${characterHex}")
endforeach()
if(NOT at EQUAL digits)
  message(FATAL_ERROR "${SOURCE}: the code page 932 form of the character list is out of step")
endif()
list(SORT entries)
set(table "")
foreach(entry IN LISTS entries)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 codeHex)
  list(GET pair 1 characterHex)
  string(TOUPPER "${codeHex}" codeHex)
  string(TOUPPER "${characterHex}" characterHex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" codeLiteral "${codeHex}")
  string(REGEX REPLACE "(..)" "\\\\x\\1" characterLiteral "${characterHex}")
  string(APPEND table "    {\"${codeLiteral}\", \"${characterLiteral}\"},\n")
endforeach()
file(WRITE "${CHARACTERS_SOURCE}.new"
     "// Every character of the dialog texts outside ASCII, as code page 932 bytes\n"
     "// and as UTF-8, in the order of their code page 932 bytes.\n// ${generated}.\n"
     "#include \"emulator/windows/cp932_characters.h\"\n\n"
     "namespace host_platform {\n\n"
     "const Cp932Character kDialogCharacters[] = {\n${table}};\n\n"
     "const size_t kDialogCharacterCount = sizeof kDialogCharacters / sizeof kDialogCharacters[0];\n\n"
     "}  // namespace host_platform\n")

# Each output appears whole, or not at all.
foreach(output "${TEXTS_HEADER}" "${TEXTS_SOURCE}" "${CHARACTERS_SOURCE}" "${DIALOGS_DOC}")
  file(RENAME "${output}.new" "${output}")
endforeach()
