// The signals the interrupt hold takes, by name: every asynchronous signal
// whose default action ends the process, as signal(7) lists them.
#pragma once

#include <string>
#include <vector>

namespace tk930s_test {

struct NamedSignal {
  int signal;
  std::string name;
};

// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and SIGRTMIN..SIGRTMAX (known
// only at run time).
std::vector<NamedSignal> HeldSignals();

}  // namespace tk930s_test
