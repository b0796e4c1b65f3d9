// Interrupts while the device is written: any asynchronous signal whose
// default action ends the process (SIGINT, SIGTERM, SIGUSR1, SIGALRM, a
// real-time signal, ...) at a chunk write, at the CIS write or at its
// read-back waits until the flash is written and verified and the CIS block
// restored; then bridge access is closed, one console line says so, and the
// process ends by that signal. A signal the process was started with
// ignored is never held: the run ends as it would have without it, and the
// signal stays ignored. The fault signals, SIGPIPE and SIGXFSZ are not held.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/updater_fixture.h"
#include "tests/support/fault_plans.h"
#include "tests/support/held_signals.h"

namespace tk930s_test {
namespace {

const std::string kPass =
    "Firmware Writing...\nP:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r\n"
    "Firmware Reading...\nP:57\rP:63\rP:69\rP:75\rP:82\rP:88\rP:94\rP:100\r\n"
    "Firmware Comparing...\n";
const std::string kHeldLine = "The interrupt was held back until the device was safe.\n";

// Where in the writes a signal is sent: as the nth flash chunk write, the
// CIS write or the CIS read-back arrives at the bridge.
struct Moment {
  emu::BridgeOp op;
  uint64_t occurrence;  // of that command; for a CIS read, counted after the first CIS write
  std::string name;
};

Moment AtChunkWrite(uint64_t chunk) {
  return {emu::BridgeOp::FlashWrite, chunk, "chunk write " + std::to_string(chunk)};
}
const Moment kAtCisWrite{emu::BridgeOp::CisWrite, 1, "the CIS write"};
const Moment kAtCisReadBack{emu::BridgeOp::CisRead, 1, "the CIS read-back"};
const Moment kNever{emu::BridgeOp::FlashWrite, 0, "no signal"};

// The bridge, sending the process its signals as the moment's command
// arrives. Its flash programming erases the CIS area, so that the block is
// back only when the restore has run.
class SignallingBridge : public emu::Tk930sBridge {
 public:
  SignallingBridge(std::vector<int> signals, Moment moment)
      : signals_(std::move(signals)), moment_(std::move(moment)) {}
  emu::ScsiReply Execute(emu::ScsiCommand& command) override {
    const emu::BridgeOp op = emu::ClassifyBridgeCommand(command.cdb);
    if (op == emu::BridgeOp::FlashWrite && !erased_) {
      cis.fill(0xFF);
      erased_ = true;
    }
    if (op == emu::BridgeOp::CisWrite) cisWritten_ = true;
    const bool counts = op == moment_.op && (op != emu::BridgeOp::CisRead || cisWritten_);
    if (counts && ++seen_ == moment_.occurrence) {
      for (int signal : signals_) raise(signal);
    }
    return Tk930sBridge::Execute(command);
  }

 private:
  std::vector<int> signals_;
  Moment moment_;
  uint64_t seen_ = 0;
  bool erased_ = false;
  bool cisWritten_ = false;
};

// Every moment of the writes: the eight chunk writes, the CIS write and its
// read-back.
std::vector<Moment> EveryMoment() {
  std::vector<Moment> moments;
  for (uint64_t chunk = 1; chunk <= 8; ++chunk) moments.push_back(AtChunkWrite(chunk));
  moments.push_back(kAtCisWrite);
  moments.push_back(kAtCisReadBack);
  return moments;
}

class InterruptTest : public UpdaterRunTest {
 protected:
  std::shared_ptr<SignallingBridge> AddSignallingProduct(std::vector<int> signals, const Moment& moment) {
    machine.log = emu::Log{};
    machine.drives.erase('E');
    auto bridge = std::make_shared<SignallingBridge>(std::move(signals), moment);
    emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('E'), bridge);
    return bridge;
  }

  // Runs mode A, answering Yes; returns the console and the exit code asked
  // for (0 when the run returned instead).
  std::string RunToTheEnd(uint32_t* exitCode) {
    AnswerDialogs(machine, DialogAnswers({}, IDYES));
    const InProcessRun run =
        RunUpdaterInProcess(machine, RunRequest{RunMode::UpdateBuiltIn, std::nullopt});
    if (run.thrown) std::rethrow_exception(run.thrown);
    EXPECT_EQ(run.outcome.has_value(), !run.endedTheProcess);
    *exitCode = run.exitStatus;
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
    return run.console;
  }
};

bool DefaultDisposition(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler == SIG_DFL;
}

void SetDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Signals the hold leaves as they are: the faults the program raises
// itself, and the two output signals (ignored by the programs instead).
const NamedSignal kNotHeld[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
                                {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"},
                                {SIGSYS, "SIGSYS"},   {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}};

const std::string kUpdated = "Firmware Version (CURRENT):3.20.12.5\nFW update execute.\n" + kPass +
                             "Success Firmware update!!\nSuccess Restore CIS Info\n";

TEST_F(InterruptTest, AnInterruptAnywhereInTheWritesWaitsUntilTheDeviceIsSafe) {
  const std::vector<uint8_t> image = BuiltInFlashImage();
  const auto cis = emu::DefaultCisBlock();
  for (const NamedSignal& row : HeldSignals()) {
    SetDisposition(row.signal, SIG_DFL);  // whatever this test program was started with
    for (const Moment& moment : EveryMoment()) {
      SCOPED_TRACE(row.name + " at " + moment.name);
      auto bridge = AddSignallingProduct({row.signal}, moment);
      uint32_t exitCode = 0;
      const std::string out = RunToTheEnd(&exitCode);
      EXPECT_EQ(out, kUpdated + kHeldLine);
      EXPECT_EQ(exitCode, STATUS_CONTROL_C_EXIT);
      // No dialog after the interrupt: neither the completion nor the notice.
      EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6"}));
      EXPECT_TRUE(std::equal(image.begin(), image.end(), bridge->flash.begin()));
      EXPECT_EQ(bridge->cis, cis) << "the CIS block is not restored";
      const std::vector<std::string> ops = Ops('E');
      ASSERT_GE(ops.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(ops.end() - 5, ops.end()),
                (std::vector<std::string>{"cis-write", "cis-read", "register-write 03CF=02",
                                          "register-read 00F7", "register-write 00F7=00"}));
      EXPECT_EQ(bridge->Register(0x03CF), 0x02);
      EXPECT_EQ(bridge->Register(0x00F7), 0x00);
      EXPECT_TRUE(DefaultDisposition(row.signal)) << "the signal is still held";
    }
  }
}

// An attempt that gives up still runs to its end; the retry question is not
// asked once the user has interrupted.
TEST_F(InterruptTest, AnAttemptThatFailsEndsWithoutTheRetryQuestion) {
  auto bridge = AddSignallingProduct({SIGINT}, AtChunkWrite(3));
  bridge->faultPlan.push_back(tk930s_test::Fault(emu::BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite,
                                                 tk930s_test::kEveryOccurrence));
  uint32_t exitCode = 0;
  const std::string out = RunToTheEnd(&exitCode);
  EXPECT_EQ(out, "Firmware Version (CURRENT):3.20.12.5\nFW update execute.\n" + kPass + kPass + kPass +
                     kPass + "Fail Firmware update!!\n" + kHeldLine);
  EXPECT_EQ(exitCode, STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6"}));
  EXPECT_EQ(machine.log.pauses.size(), 4u);
  EXPECT_EQ(bridge->Register(0x03CF), 0x02);
}

// An interrupt that was taken is not held over into a later run of the
// procedure in the same process.
TEST_F(InterruptTest, ALaterRunKeepsNothingOfATakenInterrupt) {
  AddSignallingProduct({SIGINT}, AtChunkWrite(1));
  uint32_t exitCode = 0;
  RunToTheEnd(&exitCode);
  ASSERT_EQ(exitCode, STATUS_CONTROL_C_EXIT);
  AddSignallingProduct({SIGINT}, kNever);
  const std::string out = RunToTheEnd(&exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1",
                                                 "reconnect 0x30 1"}));
  EXPECT_EQ(out.find(kHeldLine), std::string::npos);
}

// Runs an update whose signals come at the moment, with no hook on the end
// of the process.
void RunInterruptedUntilTheEnd(std::vector<int> signals, const Moment& moment) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(2);
  emu::Machine machine;
  emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('E'),
                          std::make_shared<SignallingBridge>(std::move(signals), moment));
  AnswerDialogs(machine, DialogAnswers({}, IDYES));
  (void)RunUpdaterInProcess(machine, RunRequest{RunMode::UpdateBuiltIn, std::nullopt},
                            ProcessExit::EndsThisProcess);
  std::exit(0);
}

// Without the test's hook the process really ends, by the signal it was sent.
TEST_F(InterruptTest, TheProcessThenEndsByTheSignalItWasSent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const NamedSignal& row : HeldSignals()) {
    SCOPED_TRACE(row.name);
    SetDisposition(row.signal, SIG_DFL);
    EXPECT_EXIT(RunInterruptedUntilTheEnd({row.signal}, AtChunkWrite(4)),
                ::testing::KilledBySignal(row.signal), "");
  }
}

// A signal the process was started with ignored (nohup, or SIGINT and
// SIGQUIT in a shell's background job) is not held, wherever in the writes
// it comes: the run ends as it would have without it, with its dialogs and
// without the held line, and the signal is still ignored, during the writes
// and after them.
TEST_F(InterruptTest, ASignalIgnoredAtTheStartIsNeverHeldAndStaysIgnored) {
  const struct {
    NamedSignal signal;
    Moment moment;
  } rows[] = {
      {{SIGINT, "SIGINT"}, AtChunkWrite(4)},      {{SIGQUIT, "SIGQUIT"}, AtChunkWrite(8)},
      {{SIGHUP, "SIGHUP"}, kAtCisWrite},          {{SIGHUP, "SIGHUP"}, kAtCisReadBack},
      {{SIGINT, "SIGINT"}, kAtCisReadBack},       {{SIGUSR1, "SIGUSR1"}, AtChunkWrite(1)},
      {{SIGRTMIN, "SIGRTMIN"}, kAtCisWrite},      {{SIGTERM, "SIGTERM"}, kAtCisReadBack},
  };
  const std::vector<uint8_t> image = BuiltInFlashImage();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal.name + " at " + row.moment.name);
    SetDisposition(row.signal.signal, SIG_IGN);
    auto bridge = AddSignallingProduct({row.signal.signal}, row.moment);
    uint32_t exitCode = 0;
    const std::string out = RunToTheEnd(&exitCode);
    struct sigaction after {};
    sigaction(row.signal.signal, nullptr, &after);
    SetDisposition(row.signal.signal, SIG_DFL);
    EXPECT_EQ(out, kUpdated);
    EXPECT_EQ(exitCode, 0u) << "the run ended the process";
    EXPECT_EQ(Dialogs(), (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1",
                                                   "reconnect 0x30 1"}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bridge->flash.begin()));
    EXPECT_EQ(bridge->cis, emu::DefaultCisBlock());
    EXPECT_EQ(after.sa_handler, SIG_IGN);
  }
}

// The same through the whole program with --yes --json: the JSON object is
// printed and the status is the outcome's.
TEST_F(InterruptTest, AnUnattendedRunWithASignalIgnoredAtTheStartReportsItsOutcome) {
  for (const Moment& moment : {AtChunkWrite(5), kAtCisWrite, kAtCisReadBack}) {
    SCOPED_TRACE(moment.name);
    SetDisposition(SIGHUP, SIG_IGN);
    AddSignallingProduct({SIGHUP}, moment);
    const InProcessRun run = RunProgramInProcess(machine, {"--yes", "--json", "A"});
    SetDisposition(SIGHUP, SIG_DFL);
    if (run.thrown) std::rethrow_exception(run.thrown);
    EXPECT_FALSE(run.endedTheProcess);
    EXPECT_EQ(run.exitStatus, 0u);
    ASSERT_FALSE(run.console.empty());
    EXPECT_EQ(run.console.find('\n'), run.console.size() - 1) << run.console;
    const nlohmann::json report = nlohmann::json::parse(run.console, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.console;
    EXPECT_EQ(report.value("outcome", ""), "updated");
    EXPECT_EQ(report.value("exitStatus", -1), 0);
    EXPECT_EQ(report.value("cisRestored", false), true);
  }
}

// Of an ignored signal and one that is not, sent together, the second is
// held, and the process ends by it once the device is safe.
TEST_F(InterruptTest, OfAnIgnoredSignalAndAnotherTheOtherEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Moment& moment : {AtChunkWrite(4), kAtCisWrite, kAtCisReadBack}) {
    SCOPED_TRACE(moment.name);
    SetDisposition(SIGHUP, SIG_IGN);
    SetDisposition(SIGTERM, SIG_DFL);
    EXPECT_EXIT(RunInterruptedUntilTheEnd({SIGHUP, SIGTERM}, moment),
                ::testing::KilledBySignal(SIGTERM), "");
    SetDisposition(SIGHUP, SIG_DFL);
  }
}

// A run on every product at once (--all), one of them interrupted: the
// signal waits until no run writes any more. Each product then holds the
// whole image with its CIS block back and its bridge access closed, or was
// not written at all (a run that had not begun writing when the signal came
// does not begin), one line says the interrupt was held, and the process
// ends by it.
TEST_F(InterruptTest, InABatchEveryProductIsLeftWholeOrUntouched) {
  const std::vector<uint8_t> image = BuiltInFlashImage();
  const struct {
    NamedSignal signal;
    Moment moment;
  } rows[] = {
      {{SIGTERM, "SIGTERM"}, AtChunkWrite(1)},
      {{SIGINT, "SIGINT"}, AtChunkWrite(6)},
      {{SIGHUP, "SIGHUP"}, kAtCisReadBack},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal.name + " at " + row.moment.name);
    SetDisposition(row.signal.signal, SIG_DFL);
    emu::Machine machine;  // a machine of its own for each row
    const auto e = emu::AddProduct(machine, 'E');
    auto f = std::make_shared<SignallingBridge>(std::vector<int>{row.signal.signal}, row.moment);
    emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('F'), f);
    const auto g = emu::AddProduct(machine, 'G');
    const std::vector<uint8_t> untouched(e->flash.begin(), e->flash.end());
    const InProcessRun run = RunProgramInProcess(machine, {"--all", "--yes", "A"});
    if (run.thrown) std::rethrow_exception(run.thrown);
    EXPECT_TRUE(run.endedTheProcess);
    EXPECT_EQ(run.exitStatus, STATUS_CONTROL_C_EXIT);
    const std::string held = "The interrupt was held back until the device was safe.\n";
    ASSERT_GE(run.console.size(), held.size());
    EXPECT_EQ(run.console.substr(run.console.size() - held.size()), held) << run.console;
    EXPECT_EQ(run.console.find(held), run.console.size() - held.size()) << "held line twice";
    EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), f->flash.begin()))
        << "the interrupted product's writes were not finished";
    for (const auto& [drive, bridge] : {std::pair<char, emu::Tk930sBridge*>{'E', e.get()},
                                        {'F', f.get()}, {'G', g.get()}}) {
      SCOPED_TRACE(std::string(1, drive) + ":");
      const std::vector<std::string> ops = OpLinesOf(machine.log.commands, drive);
      const bool written = std::count(ops.begin(), ops.end(), "flash-write 0000") > 0;
      if (written) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bridge->flash.begin()));
        EXPECT_EQ(bridge->cis, emu::DefaultCisBlock());
      } else {
        EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), bridge->flash.begin()));
      }
      EXPECT_EQ(bridge->Register(0x03CF), 0x02) << "bridge access left open";
      EXPECT_EQ(bridge->Register(0x00F7), 0x00);
    }
    EXPECT_TRUE(DefaultDisposition(row.signal.signal)) << "the signal is still held";
  }
}

int g_refusals = 0;
BOOL WINAPI Refuse(DWORD) {
  ++g_refusals;
  return FALSE;
}

// Sends the signal with a handler that takes nothing; returns normally only
// when the signal did not end the process.
void RaiseWithARefusingHandler(int signal) {
  SetConsoleCtrlHandler(Refuse, TRUE);
  raise(signal);
  SetConsoleCtrlHandler(Refuse, FALSE);
}

// A signal that no handler takes acts as before the handlers came: an
// ignored one stays ignored and reaches no handler, any other ends the
// process.
TEST_F(InterruptTest, ASignalNoHandlerTakesActsAsBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const NamedSignal& row : {NamedSignal{SIGHUP, "SIGHUP"}, NamedSignal{SIGALRM, "SIGALRM"},
                                 NamedSignal{SIGRTMAX, "SIGRTMAX"}}) {
    SCOPED_TRACE(row.name);
    SetDisposition(row.signal, SIG_IGN);
    g_refusals = 0;
    RaiseWithARefusingHandler(row.signal);
    EXPECT_EQ(g_refusals, 0);
    EXPECT_FALSE(DefaultDisposition(row.signal));
    SetDisposition(row.signal, SIG_DFL);
    EXPECT_EXIT(RaiseWithARefusingHandler(row.signal), ::testing::KilledBySignal(row.signal), "");
  }
}

// The bridge, noting at its fourth chunk write what each signal would do.
class DispositionBridge : public emu::Tk930sBridge {
 public:
  emu::ScsiReply Execute(emu::ScsiCommand& command) override {
    if (emu::ClassifyBridgeCommand(command.cdb) == emu::BridgeOp::FlashWrite && ++writes_ == 4) {
      for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0) during[signal] = action.sa_handler;
      }
    }
    return Tk930sBridge::Execute(command);
  }
  void (*during[NSIG])(int) = {};

 private:
  uint64_t writes_ = 0;
};

// During the writes every held signal has the hold's handler and every other
// keeps what it had: a fault must end the process at once, and SIGPIPE and
// SIGXFSZ stay as the program set them.
TEST_F(InterruptTest, OnlyTheEndingAsynchronousSignalsAreHeld) {
  for (const NamedSignal& row : HeldSignals()) SetDisposition(row.signal, SIG_DFL);
  for (const NamedSignal& row : kNotHeld) SetDisposition(row.signal, SIG_DFL);
  auto bridge = std::make_shared<DispositionBridge>();
  emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('E'), bridge);
  uint32_t exitCode = 0;
  RunToTheEnd(&exitCode);
  EXPECT_EQ(exitCode, 0u);
  for (const NamedSignal& row : HeldSignals()) {
    EXPECT_NE(bridge->during[row.signal], SIG_DFL) << row.name << " is not held";
    EXPECT_NE(bridge->during[row.signal], SIG_IGN) << row.name << " is ignored";
    EXPECT_TRUE(DefaultDisposition(row.signal)) << row.name << " is still held after the run";
  }
  for (const NamedSignal& row : kNotHeld) {
    EXPECT_EQ(bridge->during[row.signal], SIG_DFL) << row.name << " is held";
  }
  // And the job-control and ignored-by-default signals keep their default.
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGURG, SIGWINCH}) {
    EXPECT_EQ(bridge->during[signal], SIG_DFL) << "signal " << signal << " is held";
  }
}

}  // namespace
}  // namespace tk930s_test
