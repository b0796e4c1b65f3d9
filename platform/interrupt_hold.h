// Holding back the interrupts that would end the process (Ctrl+C,
// Ctrl+Break, a console that closes; on POSIX every asynchronous signal
// whose default action ends the process) while the device is written. One
// side per system implements it: the Windows side with a console control
// handler, the POSIX side by blocking the signals. An interrupt the process
// was started with ignored stays ignored: it is never held, and it never
// ends the process.
#pragma once

#include <string>

// The process's hold. What it acts on (the console control handler, the
// signal mask) belongs to the whole process, so the program's main makes
// one and every run of the process shares it; tests make one at a time.
// Interrupts are held while any run holds them.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

  // From now on an interrupt is noted and the process goes on, until every
  // Start is matched by a Stop. Without the means to hold them, interrupts
  // act as before.
  void Start();
  // True when an interrupt came while they were held (since the first
  // Start of the hold).
  bool InterruptCame();
  // Gives back one Start; the last one ends the hold and interrupts act at
  // once again.
  void Stop();
  // After an interrupt that was held: ends the hold and the process as that
  // interrupt asked (Windows: STATUS_CONTROL_C_EXIT; POSIX: by the signal).
  [[noreturn]] void EndAsTheInterruptAsked();

  struct State;  // the side's own
  // For the side's own helpers.
  State* StateForTheSide() { return state_; }

 private:
  State* state_;
};

// What the hold takes, as --help names it: on POSIX the signals, on Windows
// the console's events.
std::string HeldInterruptNames();
