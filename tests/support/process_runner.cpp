/*
 * Builds the argument and environment arrays, forks and executes the program over three pipes,
 * then feeds the input and drains both outputs from one poll loop, so neither side can block the
 * other on a full pipe. One steady-clock deadline covers this loop and the reaping loop after it.
 * SIGPIPE is ignored for the whole process from before the first write until the child has been
 * waited for, then the previous action is put back.
 */
#include "tests/support/process_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tk930s_test {

namespace {

// Leaves -1 behind, which makes a second call harmless and is what the poll loop tests to see that
// a stream has ended.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> Environment(const ProcessOptions& options) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // A name listed in options.env is dropped here whether it is to be set or removed. With A=1
    // inherited, a value of 2 yields the single entry A=2, and nullopt yields no A.
    if (options.env.count(name) == 0) out.push_back(text);
  }
  for (const auto& variable : options.env) {
    if (variable.second) out.push_back(variable.first + "=" + *variable.second);
  }
  return out;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options) {
  ProcessResult result;
  // Everything the child needs is prepared before fork.
  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers refer into argStrings, which must not grow or change from here until the exec.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = Environment(options);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // The copies dup2 makes do not inherit close-on-exec, so the program keeps just descriptors 0 to
  // 2 of these pipes. If it also held in[1], it would never see the end of its own input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // _exit skips the stdio buffers copied from the parent, which would otherwise be flushed
    // twice. 126 reports a failed chdir, 127 a failed exec.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1] or err[1], read would never report
  // the end of the output.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (pid < 0) {
    CloseFd(in[1]);
    CloseFd(out[0]);
    CloseFd(err[0]);
    return result;
  }
  result.started = true;
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  // A child that stops reading its input must not end this process.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  size_t written = 0;
  if (options.input.empty()) CloseFd(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (out[0] >= 0 || err[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    for (int fd : {out[0], err[0]}) {
      if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (in[1] >= 0) fds[count++] = pollfd{in[1], POLLOUT, 0};
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t n = ::write(in[1], options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // An error such as EPIPE means the input can't be delivered; counting it all as written
        // closes the pipe just below while the outputs are still read.
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written >= options.input.size()) CloseFd(in[1]);
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(fds[i].fd == out[0] ? out[0] : err[0]);
      }
    }
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);
  // The output may close before the child ends: the time limit still holds.
  int status = 0;
  for (;;) {
    // After a kill the wait may block, since the child is bound to end; before that it polls about
    // every millisecond to keep watching the deadline.
    const pid_t done = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
    } else if (done == 0) {
      ::usleep(1000);
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tk930s_test
