/*
 * Forks and execs the program with a pipe as its standard input, then takes the peak from the
 * kernel's accounting that wait4 hands back with the exit status. The parent writes the whole
 * input and closes its end before it waits, so the child reads the input followed by end of file.
 */
#include "bench/peak_rss.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int ReportPeakRss(const char* input, char** argv) {
  int in[2];
  if (pipe(in) != 0) {
    std::fprintf(stderr, "tk930s-bench: pipe: %s\n", std::strerror(errno));
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "tk930s-bench: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    // A write end left open here would keep the child from ever seeing end of file on its own
    // input.
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(argv[0], argv);
    std::fprintf(stderr, "tk930s-bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
    // The parent prints this as exit=127 and still returns 0.
    _exit(127);
  }
  close(in[0]);
  const size_t length = std::strlen(input);
  if (length != 0 && write(in[1], input, length) != static_cast<ssize_t>(length)) {
    std::fprintf(stderr, "tk930s-bench: cannot feed the program: %s\n", std::strerror(errno));
  }
  close(in[1]);
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) {
    std::fprintf(stderr, "tk930s-bench: wait4: %s\n", std::strerror(errno));
    return 2;
  }
  // Linux gives ru_maxrss in KiB.
  std::printf("peak_rss_kib=%ld exit=%d\n", usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
