// What every fuzz entry shares: a fatal check, console capture, a scratch
// directory, and a machine of its own for every input.
// Header-only, so that the libFuzzer programs and the replay tests run the
// very same entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "emulator/machine.h"

namespace fuzz {

// The input being replayed, named in the message of a broken invariant
// (set by the replay tests; libFuzzer saves the input itself).
inline std::string& CurrentInputName() {
  static std::string name;
  return name;
}

[[noreturn]] inline void CheckFailed(const char* file, int line, const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: fuzz invariant broken: %s%s%s\n", file, line, what,
               CurrentInputName().empty() ? "" : ", input ", CurrentInputName().c_str());
  std::abort();
}

// An invariant of the code under test; a broken one ends the process, so
// that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz::CheckFailed(__FILE__, __LINE__, #condition))

// Diverts standard output (the descriptor, so that printf and the C++
// streams alike land there) into an unlinked temporary file for the life of
// the object; Text() gives what was written so far.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    FUZZ_CHECK(saved_ >= 0);
    FUZZ_CHECK(::ftruncate(File(), 0) == 0);
    FUZZ_CHECK(::lseek(File(), 0, SEEK_SET) == 0);
    FUZZ_CHECK(::dup2(File(), STDOUT_FILENO) == STDOUT_FILENO);
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Text() const {
    std::fflush(stdout);
    const off_t end = ::lseek(File(), 0, SEEK_CUR);
    FUZZ_CHECK(end >= 0);
    std::string text(static_cast<size_t>(end), '\0');
    FUZZ_CHECK(::pread(File(), &text[0], text.size(), 0) == static_cast<ssize_t>(text.size()));
    return text;
  }

 private:
  // One file for the whole process: a capture per input costs no open.
  static int File() {
    static std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    return ::fileno(file);
  }

  int saved_ = -1;
};

// A private directory below $TMPDIR (or /tmp) for the whole process, removed
// with the files the entries put there when the process ends normally.
class ScratchDirectory {
 public:
  static const std::string& Path() { return Instance().path_; }
  // A file in the directory; the entries name the few files they use.
  static std::string File(const char* name) { return Path() + "/" + name; }

 private:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/tk930s-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(&pattern[0]) != nullptr);
    path_ = pattern;
  }
  ~ScratchDirectory() {
    for (const char* name : {"image.bin"}) ::unlink(File(name).c_str());
    ::rmdir(path_.c_str());
  }
  static ScratchDirectory& Instance() {
    static ScratchDirectory directory;
    return directory;
  }

  std::string path_;
};

// Runs one input on a machine of its own, current throughout; the run must
// give back every handle, block of memory, registry key and library it took.
template <typename Run>
void OnFreshMachine(emu::Machine& machine, Run run) {
  emu::MachineScope scope(machine);
  run();
  FUZZ_CHECK(machine.NothingOutstanding());
}

}  // namespace fuzz
