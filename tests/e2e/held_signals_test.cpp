// A signal sent to the emulated program from outside while it writes the
// flash: the program goes on until the flash is written and verified and
// the CIS block restored, closes bridge access, says that the interrupt was
// held back, and then ends by that signal, for every signal the hold takes.
// A signal the program was started with ignored is not held: the run ends
// as it would have without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/child_streams.h"
#include "tests/support/e2e_support.h"
#include "tests/support/held_signals.h"

namespace tk930s_test {
namespace {

constexpr char kMachine[] = R"({
  "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin",
                                          "registers": "state/registers.json"}}]
})";
const std::string kHeldLine = "The interrupt was held back until the device was safe.\n";

nlohmann::json ReadJson(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

struct SignalledRun {
  std::optional<std::string> stopped;  // the output up to the stop, if it stopped there
  std::string out;                     // the whole standard output
  std::string dialogs;                 // standard error
  ChildEnd end;
};

// Runs mode A on the machine in dir, stops it at its console write after
// the fourth chunk write (the output is full there), sends it the signal
// and lets it go on. With ignoredAtStart the program starts with the signal
// ignored, as under nohup or in a shell's background job.
SignalledRun RunSignalledAtTheFourthChunk(TempDir& dir, int signal, bool ignoredAtStart) {
  const std::string full = kBanner + TypicalUpdateOutput();
  const std::string before = full.substr(0, full.find("P:75\r") + 5);
  SignalledRun run;
  const std::string machine = dir.Write("machine.json", kMachine);
  StoppingPipe output;
  if (!MakeStoppingPipe(before.size(), &output)) return run;
  int input = InputFrom("y\n");
  int errorEnds[2];
  if (::pipe2(errorEnds, O_CLOEXEC) != 0) return run;
  ChildSetup setup{.program = TK930S_UPDATER_PATH,
                   .args = {"A"},
                   .env = {{"TK930S_EMULATED_MACHINE", machine}, {"TK930S_EMULATED_LOG", std::nullopt}},
                   .streams = {input, output.writeEnd, errorEnds[1]}};
  // The child inherits the disposition; this test's own is put back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  if (ignoredAtStart) ::sigaction(signal, &ignore, &previous);
  const pid_t child = StartChild(setup);
  if (ignoredAtStart) ::sigaction(signal, &previous, nullptr);
  CloseIfOpen(input);
  CloseIfOpen(errorEnds[1]);
  CloseIfOpen(output.writeEnd);
  if (child <= 0) return run;
  run.stopped = TakeWhenFull(output, child);
  if (run.stopped) ::kill(child, signal);
  run.out = run.stopped.value_or("") + ReadToEnd(output.readEnd);
  CloseIfOpen(output.readEnd);
  run.dialogs = ReadToEnd(errorEnds[0]);
  CloseIfOpen(errorEnds[0]);
  run.end = WaitForChild(child);
  return run;
}

TEST(HeldSignal, SentDuringTheChunkWritesEndsTheProcessOnceTheDeviceIsSafe) {
  const std::string full = kBanner + TypicalUpdateOutput();
  for (const NamedSignal& row : HeldSignals()) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const SignalledRun run = RunSignalledAtTheFourthChunk(dir, row.signal, false);
    ASSERT_TRUE(run.stopped.has_value()) << "the run did not stop after the fourth chunk write";

    ASSERT_TRUE(run.end.ended);
    EXPECT_EQ(run.end.signal, row.signal) << "exit status " << run.end.exitStatus;
    EXPECT_EQ(run.out, full + kHeldLine);
    EXPECT_TRUE(ReadBytes(dir.File("state/flash.bin")) == BuiltInFlashImage()) << "the flash is not the image";
    EXPECT_EQ(ReadJson(dir.File("state/registers.json")), nlohmann::json::parse(R"({"0x00F7": 0, "0x03CF": 2})"));
    // No dialog after the interrupt: the question was the last.
    const std::string& dialogs = run.dialogs;
    EXPECT_EQ(dialogs.substr(dialogs.rfind('\n', dialogs.size() - 2) + 1), "Yes or no? [y/n] y\n");
  }
}

// Started with the signal ignored (nohup; SIGINT and SIGQUIT in a shell's
// background job), the program is not ended by it: the run goes on to its
// notices and ends with the status it always has without options.
TEST(HeldSignal, IgnoredAtTheStartItIsNotHeld) {
  const std::string full = kBanner + TypicalUpdateOutput();
  for (const NamedSignal& row : {NamedSignal{SIGHUP, "SIGHUP"}, NamedSignal{SIGINT, "SIGINT"},
                                 NamedSignal{SIGQUIT, "SIGQUIT"}, NamedSignal{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const SignalledRun run = RunSignalledAtTheFourthChunk(dir, row.signal, true);
    ASSERT_TRUE(run.stopped.has_value()) << "the run did not stop after the fourth chunk write";

    ASSERT_TRUE(run.end.ended);
    EXPECT_EQ(run.end.signal, 0) << "ended by signal " << run.end.signal;
    EXPECT_EQ(run.end.exitStatus, 0);
    EXPECT_EQ(run.out, full);
    EXPECT_TRUE(ReadBytes(dir.File("state/flash.bin")) == BuiltInFlashImage()) << "the flash is not the image";
    EXPECT_EQ(ReadJson(dir.File("state/registers.json")), nlohmann::json::parse(R"({"0x00F7": 0, "0x03CF": 2})"));
    // Two notices came after the question: the completion and the reminder
    // to reconnect.
    const size_t question = run.dialogs.find("Yes or no? [y/n] y\n");
    ASSERT_NE(question, std::string::npos) << run.dialogs;
    size_t notices = 0;
    for (size_t at = run.dialogs.find("[OK]\n", question); at != std::string::npos;
         at = run.dialogs.find("[OK]\n", at + 1)) {
      ++notices;
    }
    EXPECT_EQ(notices, 2u) << run.dialogs;
    EXPECT_EQ(run.dialogs.substr(run.dialogs.size() - 5), "[OK]\n");
  }
}

}  // namespace
}  // namespace tk930s_test
