// Runs side by side in one process: each option run carries its own
// context (console and error streams, dialogs with their language and
// unattended answers, journal, channel), so runs in threads of one process,
// each on its own emulated product, see only what is theirs. Built under
// ThreadSanitizer too (the tsan preset), where a shared variable that two
// runs write shows as a race.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dialog_texts.h"
#include "app/program_main.h"
#include "app/windows/drive_letter_locator.h"
#include "emulator/machine.h"
#include "emulator/standard_machines.h"
#include "tests/support/dialog_answers.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fault_plans.h"
#include "win32/windows_api.h"

namespace tk930s_test {
namespace {

// What one run is given.
struct SidePlan {
  const char* name;
  std::vector<std::string> args;
  bool flashNeverVerifies;
  std::vector<int> boxAnswers;  // the questions' answers, for a run with boxes
  int expectedStatus;
};

// One run's machine and what the run left.
struct SideRun {
  explicit SideRun(const SidePlan& runPlan) : plan(runPlan) {}
  const SidePlan& plan;
  emu::Machine machine;
  std::shared_ptr<emu::Tk930sBridge> bridge;
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  return text;
}

// One run as the program's main runs it, on this thread's own machine and
// streams.
void RunOnItsOwnMachine(SideRun& run, InterruptHold& hold) {
  emu::MachineScope scope(run.machine);
  std::vector<std::string> storage = run.plan.args;
  storage.insert(storage.begin(), "tk930s-updater");
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const CommandLine commandLine =
      ParseCommandLine(static_cast<int>(storage.size()), argv.data(), kWindowsProgram);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  DriveLetterLocator locator;
  run.status = RunCommandLine(commandLine, ProgramKind::Windows, locator, hold, OutputStreams{out, err});
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ConcurrentRuns, EachRunSeesOnlyItsOwnLanguageAnswersStreamsAndProduct) {
  // Two unattended runs whose flash never verifies: each answers its own
  // retry question Yes once, then No. A third run asks its boxes in English
  // and is answered No.
  const SidePlan plans[] = {
      {"UnattendedJapanese", {"--yes", "--lang", "ja", "--json", "A"}, true, {}, 6},
      {"UnattendedEnglish", {"--yes", "--lang=en", "--json", "A"}, true, {}, 6},
      {"AskedInEnglish", {"--lang", "en", "A"}, false, {IDNO}, 5},
  };
  SideRun runs[] = {SideRun(plans[0]), SideRun(plans[1]), SideRun(plans[2])};
  for (SideRun& run : runs) {
    run.bridge = emu::AddProduct(run.machine, 'E');
    if (run.plan.flashNeverVerifies) {
      run.bridge->faultPlan.push_back(
          Fault(emu::BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite, kEveryOccurrence));
    }
    AnswerDialogs(run.machine, DialogAnswers(run.plan.boxAnswers));
  }

  InterruptHold hold;  // the process's, shared by every run
  std::vector<std::thread> threads;
  for (SideRun& run : runs) threads.emplace_back([&run, &hold] { RunOnItsOwnMachine(run, hold); });
  for (std::thread& thread : threads) thread.join();

  const std::string japaneseRetry = kTextUpdateFailedRetry.japanese.characters;
  const std::string englishRetry = kTextUpdateFailedRetry.english.characters;
  for (const SideRun& run : runs) {
    SCOPED_TRACE(run.plan.name);
    EXPECT_EQ(run.status, run.plan.expectedStatus) << run.err;
    EXPECT_TRUE(run.machine.NothingOutstanding()) << run.machine.DescribeLeftovers();
    // Every command reached this run's own product: two rounds of four
    // passes of eight chunk writes each for the failing ones, none for the
    // cancelled one.
    size_t flashWrites = 0;
    for (const emu::CommandLogEntry& command : run.machine.log.commands) {
      if (emu::ClassifyBridgeCommand(command.cdb) == emu::BridgeOp::FlashWrite) ++flashWrites;
    }
    // Each failed pass also writes 0xFF over the first chunk.
    EXPECT_EQ(flashWrites, run.plan.flashNeverVerifies ? 2u * 4u * (8u + 1u) : 0u);
  }

  // The unattended runs: no box, the texts in their own language on their
  // own error stream, each retry question answered Yes once and then No,
  // and one JSON report on their own output.
  for (const SideRun* run : {&runs[0], &runs[1]}) {
    SCOPED_TRACE(run->plan.name);
    const bool japanese = run == &runs[0];
    EXPECT_TRUE(run->machine.log.dialogs.empty());
    EXPECT_EQ(Count(run->err, japanese ? japaneseRetry : englishRetry), 2u) << run->err;
    EXPECT_EQ(Count(run->err, japanese ? englishRetry : japaneseRetry), 0u) << run->err;
    EXPECT_EQ(Count(run->err, "(--yes: Yes)"), 2u) << "the update question and the first retry";
    EXPECT_EQ(Count(run->err, "(--yes: No)"), 1u) << "the second retry";
    EXPECT_NE(run->err.find("Tavik TK930 Firmware Update Utility"), std::string::npos)
        << "the console lines on the error stream under --json";
    const nlohmann::json report = nlohmann::json::parse(run->out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run->out;
    EXPECT_EQ(report["outcome"], "update-failed");
    EXPECT_EQ(report["flashPasses"], 8);
  }

  // The asked run: its boxes in English on its own machine (and no notice
  // to reconnect a product it did not write), its console on its own
  // output, nothing of the others' texts.
  const SideRun& asked = runs[2];
  ASSERT_EQ(asked.machine.log.dialogs.size(), 2u);
  EXPECT_EQ(asked.machine.log.dialogs[1].text, kTextConfirmUpdate.english.characters);
  EXPECT_EQ(asked.machine.log.dialogs[1].answer, IDNO);
  EXPECT_NE(asked.out.find("Update canceled.\n"), std::string::npos) << asked.out;
  EXPECT_EQ(asked.out.find("FW update execute."), std::string::npos);
  EXPECT_EQ(asked.err, "");
}

// --all on one machine with three products: the runs go at the same time on
// threads of the program's own (the emulated Windows' CreateThread), each to
// its own drive; the one whose flash never verifies fails alone, and the
// batch ends with its status.
TEST(ConcurrentRuns, EveryProductOfOneMachineAtOnce) {
  emu::Machine machine;
  const auto e = emu::AddProduct(machine, 'E');
  const auto f = emu::AddProduct(machine, 'F');
  const auto g = emu::AddProduct(machine, 'G');
  f->faultPlan.push_back(
      Fault(emu::BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite, kEveryOccurrence));
  emu::MachineScope scope(machine);
  char program[] = "tk930s-updater";
  char all[] = "--all";
  char yes[] = "--yes";
  char json[] = "--json";
  char mode[] = "A";
  char* argv[] = {program, all, yes, json, mode, nullptr};
  const CommandLine commandLine = ParseCommandLine(5, argv, kWindowsProgram);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  InterruptHold hold;
  DriveLetterLocator locator;
  const int status = RunCommandLine(commandLine, ProgramKind::Windows, locator, hold, OutputStreams{out, err});
  const std::string report = ReadAll(out);
  const std::string errors = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(status, 6) << errors;
  const nlohmann::json batch = nlohmann::json::parse(report, nullptr, false);
  ASSERT_FALSE(batch.is_discarded()) << report;
  ASSERT_EQ(batch["runs"].size(), 3u);
  const char* drives[] = {"E:", "F:", "G:"};
  const char* outcomes[] = {"updated", "update-failed", "updated"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batch["runs"][i]["location"]["drive"], drives[i]);
    EXPECT_EQ(batch["runs"][i]["outcome"], outcomes[i]);
  }
  const std::vector<uint8_t> image = BuiltInFlashImage();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), e->flash.begin()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), g->flash.begin()));
  EXPECT_FALSE(std::equal(image.begin(), image.end(), f->flash.begin()));
  // Each line of a run carries its drive; every run asked its own retry.
  EXPECT_EQ(Count(errors, "F: (--yes: No)"), 1u) << errors;
  EXPECT_EQ(Count(errors, "E: Success Restore CIS Info\n"), 1u);
  EXPECT_EQ(Count(errors, "G: Success Restore CIS Info\n"), 1u);
  EXPECT_TRUE(machine.NothingOutstanding()) << machine.DescribeLeftovers();
}

}  // namespace
}  // namespace tk930s_test
