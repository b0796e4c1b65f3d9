/*
 * Joins a fixed table of named signals with the real-time range, building a fresh list on each
 * call.
 */
#include "tests/support/held_signals.h"

#include <signal.h>

namespace tk930s_test {

std::vector<NamedSignal> HeldSignals() {
  std::vector<NamedSignal> signals = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"},
      {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGIO, "SIGIO/SIGPOLL"}, {SIGPWR, "SIGPWR"},
      {SIGSTKFLT, "SIGSTKFLT"}};
  // Both ends are included. Names count from the start of the range, so the first is "SIGRTMIN+0".
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back({signal, "SIGRTMIN+" + std::to_string(signal - SIGRTMIN)});
  }
  return signals;
}

}  // namespace tk930s_test
