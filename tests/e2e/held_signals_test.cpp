// A signal sent to the emulated program from outside while it writes the
// flash: the program goes on until the flash is written and verified and
// the CIS block restored, closes bridge access, says that the interrupt was
// held back, and then ends by that signal, for every signal the hold takes.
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

TEST(HeldSignal, SentDuringTheChunkWritesEndsTheProcessOnceTheDeviceIsSafe) {
  const std::string full = kBanner + TypicalUpdateOutput();
  // The run is stopped at its console write after the fourth chunk write
  // (the output is full there) while the signal is sent.
  const std::string before = full.substr(0, full.find("P:75\r") + 5);
  for (const NamedSignal& row : HeldSignals()) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string machine = dir.Write("machine.json", kMachine);
    StoppingPipe output;
    ASSERT_TRUE(MakeStoppingPipe(before.size(), &output));
    int input = InputFrom("y\n");
    int errorEnds[2];
    ASSERT_EQ(::pipe2(errorEnds, O_CLOEXEC), 0);
    ChildSetup setup{.program = TK930S_UPDATER_PATH,
                     .args = {"A"},
                     .env = {{"TK930S_EMULATED_MACHINE", machine}, {"TK930S_EMULATED_LOG", std::nullopt}},
                     .streams = {input, output.writeEnd, errorEnds[1]}};
    const pid_t child = StartChild(setup);
    ASSERT_GT(child, 0);
    CloseIfOpen(input);
    CloseIfOpen(errorEnds[1]);
    CloseIfOpen(output.writeEnd);
    std::optional<std::string> out = TakeWhenFull(output, child);
    if (out) ::kill(child, row.signal);
    const std::string rest = ReadToEnd(output.readEnd);
    CloseIfOpen(output.readEnd);
    const std::string dialogs = ReadToEnd(errorEnds[0]);
    CloseIfOpen(errorEnds[0]);
    const ChildEnd end = WaitForChild(child);
    ASSERT_TRUE(out.has_value()) << "the run did not stop after the fourth chunk write";

    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.signal, row.signal) << "exit status " << end.exitStatus;
    EXPECT_EQ(*out + rest, full + kHeldLine);
    EXPECT_TRUE(ReadBytes(dir.File("state/flash.bin")) == BuiltInFlashImage()) << "the flash is not the image";
    EXPECT_EQ(ReadJson(dir.File("state/registers.json")), nlohmann::json::parse(R"({"0x00F7": 0, "0x03CF": 2})"));
    // No dialog after the interrupt: the question was the last.
    EXPECT_EQ(dialogs.substr(dialogs.rfind('\n', dialogs.size() - 2) + 1), "Yes or no? [y/n] y\n");
  }
}

}  // namespace
}  // namespace tk930s_test
