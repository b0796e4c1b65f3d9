// A device that stops answering in the middle of the write phase and later
// answers again (a fresh bridge with the flash and CIS it was left with):
// what a second run makes of it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/faults/fault_checks.h"
#include "tests/faults/fault_world.h"
#include "tests/support/fault_plans.h"

namespace tk930s_test {
namespace {

constexpr uint32_t kChunk = 4096;
const std::string kFailedDialogs[] = {"failed-retry 0x24 7", "failed 0x30 1", "reconnect 0x30 1"};

Baseline Nt(RunMode mode) {
  Baseline baseline;
  baseline.name = mode == RunMode::UpdateFromFile ? "nt mode C" : "nt mode A";
  baseline.mode = mode;
  return baseline;
}

// The device goes away at the given chunk write of the first pass.
Injection GoneAtChunkWrite(uint32_t chunk) {
  Injection injection;
  injection.bridgeFaults.push_back(
      tk930s_test::Fault(emu::BridgeOp::FlashWrite, chunk, emu::FaultAction::Gone));
  return injection;
}

// Runs and checks the run against the rules; returns the record.
ObservedRun RunJudged(const Baseline& baseline, const Injection& injection, const Images& images,
                    const Flash& flash, const Cis& cis) {
  const RunSetup setup{
      .baseline = baseline, .injection = injection, .flash = flash, .cis = cis, .image = images.For(baseline.mode)};
  const ObservedRun run = RunCase(baseline, injection, images, flash, cis);
  const Verdict verdict = Judge(run, setup);
  for (const std::string& problem : verdict.problems) ADD_FAILURE() << baseline.name << ": " << problem;
  return run;
}

// The first chunks of the image over what the flash held before.
Flash PartlyWritten(const Flash& image, const Flash& before, uint32_t chunksWritten) {
  Flash flash = before;
  std::copy(image.begin(), image.begin() + chunksWritten * kChunk, flash.begin());
  return flash;
}

bool EndsWithFailure(const std::vector<std::string>& dialogs) {
  return dialogs.size() >= 3 && std::equal(std::begin(kFailedDialogs), std::end(kFailedDialogs),
                                           dialogs.end() - 3);
}

// Interrupted in either mode at any chunk, a second run in mode C brings the
// product to the file's image and keeps its CIS block.
TEST(Interruption, ASecondRunInModeCRecoversFromAnyChunk) {
  const Images images;
  const Flash before = emu::DefaultFlashImage();
  const Cis cis = emu::DefaultCisBlock();
  for (const RunMode firstMode : {RunMode::UpdateBuiltIn, RunMode::UpdateFromFile}) {
    for (uint32_t chunk = 1; chunk <= 8; ++chunk) {
      SCOPED_TRACE(std::string(firstMode == RunMode::UpdateFromFile ? "mode C" : "mode A") + ", gone at chunk " +
                   std::to_string(chunk));
      const ObservedRun first =
          RunJudged(Nt(firstMode), GoneAtChunkWrite(chunk), images, before, cis);
      EXPECT_TRUE(EndsWithFailure(first.dialogs));
      EXPECT_EQ(first.flash, PartlyWritten(images.For(firstMode), before, chunk - 1));

      const ObservedRun second = RunJudged(Nt(RunMode::UpdateFromFile), Injection{}, images, first.flash, first.cis);
      EXPECT_EQ(second.flash, images.For(RunMode::UpdateFromFile));
      EXPECT_EQ(second.cis, cis);
      EXPECT_EQ(second.dialogs,
                (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1",
                                          "reconnect 0x30 1"}));
    }
  }
}

// A second run in mode A after an update that stopped at any chunk, or that
// failed four passes and left the flash start blank: once the second chunk
// (the stamp at 0x1003) is written the flash claims the latest version, but
// it does not hold the image, so mode A updates it like an older version.
// Gone at the last chunk, the first seven hold all 27,319 bytes of the
// image: that product is up to date (the tail of a flash may differ).
TEST(Interruption, ASecondRunInModeARepairsAnyUnfinishedUpdate) {
  struct Row {
    std::string name;
    Baseline first;
    Injection injection;
    std::string versionRead;
    bool upToDate;  // the flash already holds the image over its length
  };
  Baseline corrupt = Nt(RunMode::UpdateBuiltIn);
  corrupt.flashReadsCorrupt = true;
  std::vector<Row> rows;
  for (uint32_t chunk = 1; chunk <= 8; ++chunk) {
    rows.push_back({"gone at chunk " + std::to_string(chunk), Nt(RunMode::UpdateBuiltIn),
                    GoneAtChunkWrite(chunk), chunk <= 2 ? "3.20.12.5" : "3.20.13.3", chunk == 8});
  }
  rows.push_back({"four failed passes, retry declined", corrupt, Injection{}, "3.20.13.3", false});

  const Images images;
  const Flash before = emu::DefaultFlashImage();
  const Cis cis = emu::DefaultCisBlock();
  const Flash& image = images.For(RunMode::UpdateBuiltIn);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ObservedRun first = RunJudged(row.first, row.injection, images, before, cis);
    EXPECT_TRUE(EndsWithFailure(first.dialogs));
    EXPECT_NE(first.flash, image);

    const ObservedRun second = RunJudged(Nt(RunMode::UpdateBuiltIn), Injection{}, images, first.flash, first.cis);
    EXPECT_EQ(second.cis, cis);
    if (row.upToDate) {
      EXPECT_EQ(second.dialogs, std::vector<std::string>{"already-latest 0x30 1"});
      EXPECT_EQ(second.flash, first.flash);
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + 27319, second.flash.begin()));
      continue;
    }
    const bool latestStamp = row.versionRead == "3.20.13.3";
    const std::string expectedStart =
        "Firmware Version (CURRENT):" + row.versionRead + "\n" +
        (latestStamp ? "The flash does not hold the complete firmware of this version.\n" : "") +
        "FW update execute.\n";
    EXPECT_EQ(second.console.rfind(expectedStart, 0), 0u) << second.console;
    EXPECT_NE(second.console.find("Success Restore CIS Info\n"), std::string::npos) << second.console;
    EXPECT_EQ(second.dialogs,
              (std::vector<std::string>{"advice 0x30 1", "confirm 0x24 6", "complete 0x40 1",
                                        "reconnect 0x30 1"}));
    EXPECT_EQ(second.flash, image);
    EXPECT_EQ(second.cis, cis);
  }
}

// A product whose flash holds the built-in image is left alone by mode A,
// with the same commands and dialogs as always.
TEST(UpToDate, AFlashHoldingTheImageIsLeftAlone) {
  const Images images;
  const Cis cis = emu::DefaultCisBlock();
  const Flash& image = images.For(RunMode::UpdateBuiltIn);
  const ObservedRun run = RunJudged(Nt(RunMode::UpdateBuiltIn), Injection{}, images, image, cis);
  EXPECT_EQ(run.console,
            "Firmware Version (CURRENT):3.20.13.3\nThe latest firmware has already been applied.\n");
  EXPECT_EQ(run.dialogs, std::vector<std::string>{"already-latest 0x30 1"});
  EXPECT_EQ(run.flash, image);
}

}  // namespace
}  // namespace tk930s_test
