// Starting a program with each of its standard descriptors chosen (a given
// descriptor, or closed), and a pipe that stops its writer at a chosen byte:
// for tests of output that nobody reads and of streams that are closed.
#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tk930s_test {

constexpr int kClosed = -1;

struct ChildSetup {
  std::string program;
  std::vector<std::string> args;  // after the program name
  // Variables to set (a value) or to remove (nullopt); the rest is inherited.
  std::map<std::string, std::optional<std::string>> env;
  // The descriptor each of 0, 1 and 2 is made from, or kClosed. Descriptors
  // opened by the helpers below are closed in the child at exec.
  std::array<int, 3> streams = {kClosed, kClosed, kClosed};
};

// Forks and executes the program with SIGPIPE and SIGXFSZ at their default
// action, as a shell started from a terminal would leave them, and without
// core dumps. -1 when it cannot fork.
pid_t StartChild(const ChildSetup& setup);

struct ChildEnd {
  bool ended = false;
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
};

// Waits up to the given seconds for the child, then kills it.
ChildEnd WaitForChild(pid_t child, int timeoutSeconds = 30);

// A descriptor on /dev/null (read for input, write for output), closed at
// exec.
int OpenNull(bool forWriting);

// A pipe holding the text, its writing end closed: a child's input.
int InputFrom(const std::string& text);

// A pipe of one page whose writer (the child) is stopped once `room` more
// bytes have arrived: the page is filled with filler up to room. The test
// holds the reading end; the child gets the writing end.
struct StoppingPipe {
  int readEnd = -1;
  int writeEnd = -1;
  size_t filler = 0;
  size_t room = 0;
};
bool MakeStoppingPipe(size_t room, StoppingPipe* pipe);

// Waits until the child has written all of the pipe's room, so that its next
// write waits; then takes out what it wrote, but for the last byte (the pipe
// stays full and the writer stopped). Empty optional when the room did not
// fill within the seconds given (the child wrote something else, or ended).
std::optional<std::string> TakeWhenFull(const StoppingPipe& pipe, pid_t child, int timeoutSeconds = 20);

// Reads a descriptor to its end.
std::string ReadToEnd(int fd);

// Where /proc/PID/fd/N leads, or "" when it is not open.
std::string DescriptorTarget(pid_t pid, int fd);

void CloseIfOpen(int& fd);

}  // namespace tk930s_test
