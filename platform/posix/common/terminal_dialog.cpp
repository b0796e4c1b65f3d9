// Dialogs on the terminal: the text and caption as lines, a question
// answered by a line of input.
#include "platform/posix/common/terminal_dialog.h"

#include <cctype>
#include <cstring>
#include <unistd.h>

namespace posix_platform {

namespace {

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

// "[caption]\ntext\n", in one piece. The dialogs' lines are put together
// as strings and written with fputs: printf's formatting costs more than
// the write.
void PutCaptionAndText(const std::string& caption, const std::string& text, std::FILE* out) {
  std::fputs(("[" + caption + "]\n" + text + "\n").c_str(), out);
}

}  // namespace

void ShowOnTerminal(const std::string& caption, const std::string& text, std::FILE* out) {
  // Two writes, the text and then its acknowledgement, as a question's text
  // and its prompt are.
  PutCaptionAndText(caption, text, out);
  std::fputs("[OK]\n", out);
  std::fflush(out);
}

bool AskOnTerminal(const std::string& caption, const std::string& text, std::FILE* in,
                   std::FILE* out) {
  PutCaptionAndText(caption, text, out);
  std::string line;
  bool restOfLongLine = false;  // the next piece belongs to a line that was too long
  for (int unclear = 0; unclear < kMaxUnclearAnswers; ++unclear) {
    std::fputs("Yes or no? [y/n] ", out);
    std::fflush(out);
    bool tooLong = false;
    if (!ReadLine(in, &line, &tooLong)) {
      std::fprintf(out, "\n(end of input: no)\n");
      std::fflush(out);
      return false;
    }
    // Piped answers are not echoed by a terminal: show what was read, cut
    // to a line's width.
    if (!isatty(fileno(in))) {
      // Up to 72 bytes, and not past a zero byte of the input.
      const std::string shown(line.c_str(), strnlen(line.c_str(), 72));
      std::fputs((shown + (line.size() > 72 ? "...\n" : "\n")).c_str(), out);
    }
    const bool noAnswer = tooLong || restOfLongLine;
    restOfLongLine = tooLong;
    if (noAnswer) continue;
    const std::string answer = Trimmed(line);
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
  }
  std::fprintf(out, "(no answer after %d tries: no)\n", kMaxUnclearAnswers);
  std::fflush(out);
  return false;
}

}  // namespace posix_platform
