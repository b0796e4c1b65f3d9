/* The launcher of the kernel rig's benchmark: runs one program with its
 * standard input from a file and its output to files, and prints the time
 * from just before the fork to just after the child was reaped, read from
 * CLOCK_MONOTONIC.
 *
 *   tk930s-launch INPUT OUTPUT PROGRAM [ARG...]
 *
 * Prints "MS CPU" on its standard output: the wall time and the child's
 * processor time (user and system, from wait4) in milliseconds with three
 * decimals. The child's standard output and error both go to OUTPUT. Exits with the
 * child's status (128 + the signal when one ended it), 127 when the program
 * could not be started, 2 for a usage error. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: tk930s-launch INPUT OUTPUT PROGRAM [ARG...]\n");
    return 2;
  }
  /* The files are opened before the clock starts: only the run is timed. */
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    fprintf(stderr, "tk930s-launch: cannot open %s\n", in < 0 ? argv[1] : argv[2]);
    return 2;
  }
  const double start = now_ms();
  pid_t child = fork();
  if (child < 0) {
    perror("tk930s-launch: fork");
    return 127;
  }
  if (child == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("tk930s-launch: wait4");
      return 1;
    }
  }
  const double took = now_ms() - start;
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                     (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  printf("%.3f %.3f\n", took, cpu);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
