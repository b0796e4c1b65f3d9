#include "platform/posix/terminal_dialog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <unistd.h>


namespace posix_platform {

namespace {

iconv_t OpenConverter() {
  // glibc knows code page 932 under either name, depending on its version.
  for (const char* name : {"CP932", "SHIFT_JIS"}) {
    iconv_t converter = iconv_open("UTF-8", name);
    if (converter != reinterpret_cast<iconv_t>(-1)) return converter;
  }
  return reinterpret_cast<iconv_t>(-1);
}

std::string Trimmed(const std::string& line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  std::string out = line.substr(begin, end - begin);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The longest answer line that is kept; a longer one is no answer.
constexpr size_t kMaxAnswerLine = 4096;
// Answers that are neither yes nor no before the question counts as
// answered No, so that endless input (/dev/zero) ends the question.
constexpr int kMaxUnclearAnswers = 100;

// One line without its line feed, in at most kMaxAnswerLine bytes: a longer
// line ends at that bound and is marked too long (the rest is read as the
// next lines). False at the end of input with nothing read.
bool ReadLine(std::FILE* in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() == kMaxAnswerLine) {
      *tooLong = true;
      std::ungetc(c, in);
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return any;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  iconv_t converter = OpenConverter();
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    // No converter: keep ASCII, mark everything else.
    std::string out;
    for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : kReplacement;
    return out;
  }
  std::string out;
  char* input = const_cast<char*>(text.data());
  size_t inputLeft = text.size();
  char buffer[256];
  while (inputLeft > 0) {
    char* output = buffer;
    size_t outputLeft = sizeof buffer;
    const size_t done = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    out.append(buffer, static_cast<size_t>(output - buffer));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or incomplete sequence: mark one byte and go on.
      out += kReplacement;
      ++input;
      --inputLeft;
    }
  }
  iconv_close(converter);
  return out;
}

int AnswerOnTerminal(const std::string& caption, const std::string& text, UINT type,
                     std::FILE* in, std::FILE* out) {
  std::fprintf(out, "[%s]\n%s\n", Cp932ToUtf8(caption).c_str(), Cp932ToUtf8(text).c_str());
  if ((type & 0x0F) != MB_YESNO) {
    std::fprintf(out, "[OK]\n");
    std::fflush(out);
    return IDOK;
  }
  std::string line;
  bool restOfLongLine = false;  // the next piece belongs to a line that was too long
  for (int unclear = 0; unclear < kMaxUnclearAnswers; ++unclear) {
    std::fprintf(out, "Yes or no? [y/n] ");
    std::fflush(out);
    bool tooLong = false;
    if (!ReadLine(in, &line, &tooLong)) {
      std::fprintf(out, "\n(end of input: no)\n");
      std::fflush(out);
      return IDNO;
    }
    // Piped answers are not echoed by a terminal: show what was read, cut
    // to a line's width.
    if (!isatty(fileno(in))) {
      std::fprintf(out, "%.*s%s\n", 72, line.c_str(), line.size() > 72 ? "..." : "");
    }
    const bool noAnswer = tooLong || restOfLongLine;
    restOfLongLine = tooLong;
    if (noAnswer) continue;
    const std::string answer = Trimmed(line);
    if (answer == "y" || answer == "yes") return IDYES;
    if (answer == "n" || answer == "no") return IDNO;
  }
  std::fprintf(out, "(no answer after %d tries: no)\n", kMaxUnclearAnswers);
  std::fflush(out);
  return IDNO;
}

}  // namespace posix_platform
