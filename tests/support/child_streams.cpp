/*
 * Starts child programs with chosen standard streams and watches how they end and what they write.
 * A test makes descriptors with OpenNull, InputFrom or MakeStoppingPipe, passes them in ChildSetup
 * to StartChild, and collects the result with WaitForChild. For a stopped writer, TakeWhenFull
 * comes between the two, while the child is still blocked. The descriptors made here are
 * close-on-exec, so the child keeps just the copies placed on 0, 1 and 2.
 */
#include "tests/support/child_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace tk930s_test {

namespace {

// Inherited entries whose name occurs in env are dropped first, then those with a value are
// appended, so a variable is replaced rather than listed twice and a nullopt removes it.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (env.count(text.substr(0, text.find('='))) == 0) out.push_back(text);
  }
  for (const auto& variable : env) {
    if (variable.second) out.push_back(variable.first + "=" + *variable.second);
  }
  return out;
}

// Without reaping it: WaitForChild still sees how it ended.
bool ChildAlive(pid_t child) {
  // The zeroed si_pid matters: with WNOHANG, waitid also returns 0 when the child has not ended,
  // and leaves si_pid at 0.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace

pid_t StartChild(const ChildSetup& setup) {
  std::vector<std::string> argStrings = {setup.program};
  argStrings.insert(argStrings.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  // The pointers refer into argStrings, which must not change from here on. Both arrays are built
  // before the fork, so the child needs no allocation before exec.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = Environment(setup.env);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child != 0) return child;
  // The sources are all above 2 (this process has its own 0, 1 and 2).
  for (int fd = 0; fd <= 2; ++fd) {
    // dup2 clears close-on-exec on the copy, so the stream survives exec while its source closes.
    // Exit status 126 means a stream could not be set up, 127 that the program could not be
    // executed.
    if (setup.streams[fd] == kClosed) {
      ::close(fd);
    } else if (::dup2(setup.streams[fd], fd) != fd) {
      ::_exit(126);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  // A signal that dumps core by default leaves no core file behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::execve(setup.program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

ChildEnd WaitForChild(pid_t child, int timeoutSeconds) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    // Returns with ended still false, as after a timeout, so callers can tell both from a real
    // end.
    if (done < 0 && errno != EINTR) return end;
    // The killed child is also reaped, so no zombie stays behind, but its status is not reported.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end.ended = true;
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

int OpenNull(bool forWriting) { return ::open("/dev/null", (forWriting ? O_WRONLY : O_RDONLY) | O_CLOEXEC); }

int InputFrom(const std::string& text) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  // Nobody reads yet, so the text must fit the pipe's capacity or this write would block. Closing
  // the writing end afterwards gives the child end of file after the text.
  const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(ends[1]);
  if (!written) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

bool MakeStoppingPipe(size_t room, StoppingPipe* pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe->readEnd = ends[0];
  pipe->writeEnd = ends[1];
  // One page: a pipe of one buffer is full while that buffer holds a byte.
  const int size = ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(::sysconf(_SC_PAGESIZE)));
  // At least one byte of filler is needed to occupy the single buffer. With a 4096-byte page and
  // room 16, filler is 4080. On failure the descriptors are already in pipe, for the caller to
  // close.
  if (size <= 0 || static_cast<size_t>(size) <= room) return false;
  pipe->room = room;
  pipe->filler = static_cast<size_t>(size) - room;
  const std::string filler(pipe->filler, '#');
  return ::write(ends[1], filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
}

std::optional<std::string> TakeWhenFull(const StoppingPipe& pipe, pid_t child, int timeoutSeconds) {
  const size_t full = pipe.filler + pipe.room;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int pending = 0;
    if (::ioctl(pipe.readEnd, FIONREAD, &pending) != 0) return std::nullopt;
    // Fullness is tested before the child's state, so a pipe filled just before the child ended
    // still counts.
    if (static_cast<size_t>(pending) == full) break;
    if (!ChildAlive(child) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string taken;
  // Stops one byte short, at 4095 of 4096, because emptying the buffer would let the writer go on.
  // With room 16 the result is the child's first 15 bytes.
  while (taken.size() + 1 < full) {
    char buffer[4096];
    const size_t want = std::min(sizeof buffer, full - 1 - taken.size());
    const ssize_t got = ::read(pipe.readEnd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    taken.append(buffer, static_cast<size_t>(got));
  }
  return taken.size() > pipe.filler ? taken.substr(pipe.filler) : std::string();
}

// End of file comes only when every copy of the writing end is closed, including the test's own. A
// read error ends the text the same way.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

std::string DescriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  // readlink adds no terminator, so its returned length sets the string's end.
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  // Resetting to -1 makes a second call do nothing.
  fd = -1;
}

}  // namespace tk930s_test
