// Text the run shows in its reports: what kind of bytes a field may carry,
// UTF-8 checks, and the INQUIRY fields' padding.
#pragma once

#include <cstddef>
#include <string>

// What bytes a text field may carry as they are.
enum class TextKind {
  Utf8,   // text from the system (paths, reasons): valid UTF-8
  Ascii,  // what the product answers (INQUIRY fields, USB ids): printable ASCII
};

// The length of the valid UTF-8 sequence at text[at], or 0 when the bytes
// there are not one (an overlong form, a surrogate, past U+10FFFF, cut off).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at);

// The length of what text[at] begins that kind carries as it is (a UTF-8
// sequence, a printable ASCII byte), or 0 when that byte cannot be shown.
// Control bytes count as shown: each form escapes them its own way.
std::size_t ShownLength(const std::string& text, std::size_t at, TextKind kind);

// text for a line of the event log: every control byte, 0x7F and byte that
// the kind does not carry as \xNN, so that an event stays one line of text;
// a field the line puts within quotes also has '"' and '\' escaped with
// '\', so that it stays within them.
enum class Quoting { InQuotes, Bare };
std::string LogText(const std::string& text, TextKind kind, Quoting quoting = Quoting::InQuotes);

// An INQUIRY field without the blanks that pad it, as the log and the JSON
// report show it.
std::string WithoutTrailingBlanks(std::string text);
