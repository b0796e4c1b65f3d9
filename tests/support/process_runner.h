// Runs a program as a child process with given arguments, environment and
// standard input, collects its standard output and error, and kills it when
// it outlives its time limit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tk930s_test {

struct ProcessOptions {
  std::vector<std::string> args;  // after the program name
  // Variables to set (a value) or to remove (nullopt); the rest is inherited.
  std::map<std::string, std::optional<std::string>> env;
  std::string input;            // standard input; closed after it
  std::string workingDirectory;  // empty: the test's own
  int timeoutSeconds = 30;
};

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int exitStatus = -1;  // when it exited normally
  int signal = 0;       // when a signal ended it
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

}  // namespace tk930s_test
