// The interrupt signals and ending the process. Nothing here keeps state:
// the list is made from the signal numbers each time (the real-time range is
// known only at run time), and what the process does with a signal is asked
// of the kernel.
#include "platform/posix/common/interrupt_signals.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace posix_platform {

namespace {

// The ending signals below the real-time range, by name: the one list that
// the hold, the handlers and the names that --help prints are made from.
struct NamedSignal {
  int number;
  const char* name;
};
constexpr NamedSignal kEndingSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};
constexpr char kRealTimeNames[] = "SIGRTMIN to SIGRTMAX";

}  // namespace

std::vector<int> InterruptSignalNumbers() {
  std::vector<int> numbers;
  for (const NamedSignal& signal : kEndingSignals) numbers.push_back(signal.number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  return numbers;
}

bool SignalIgnored(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
}

sigset_t InterruptSignalsNotIgnored() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : InterruptSignalNumbers()) {
    if (!SignalIgnored(signal)) sigaddset(&set, signal);
  }
  return set;
}

std::string InterruptSignalNames() {
  std::string names;
  for (const NamedSignal& signal : kEndingSignals) names.append(signal.name).append(", ");
  return names.append(kRealTimeNames);
}

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

void IgnoreOutputSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void EndProcess(uint32_t status) {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(status & 0xFF));
}

}  // namespace posix_platform
