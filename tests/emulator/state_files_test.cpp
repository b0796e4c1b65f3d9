// Saved state of a product: every write answered is on disk, each save is
// atomic, a run holds its state alone, and no file is written through a
// symbolic link.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator/machine_file.h"
#include "tests/support/bridge_cdb.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

using tk930s_test::kAreaCis;
using tk930s_test::kAreaFlash;
using tk930s_test::kDirWrite;
using tk930s_test::kRegWrite;
using tk930s_test::MemoryCdb;
using tk930s_test::RegisterCdb;

constexpr char kMachine[] = R"({"products": [{"letter": "E", "state":
  {"flash": "state/flash.bin", "cis": "state/cis.bin", "registers": "state/registers.json"}}]})";

// The kth write of a fixed sequence: flash chunks, the CIS block and
// register 0x00F7 in turn, each with content of its own.
struct Write {
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> data;
};

Write NthWrite(uint32_t k) {
  switch (k % 3) {
    case 0: {
      const uint32_t chunk = (k / 3) % 8;
      return {MemoryCdb(kAreaFlash, chunk * 4096, 4096, kDirWrite), std::vector<uint8_t>(4096, uint8_t(k + 1))};
    }
    case 1:
      return {MemoryCdb(kAreaCis, 0, 256, kDirWrite), std::vector<uint8_t>(256, uint8_t(k + 1))};
    default:
      return {RegisterCdb(0x00F7, kRegWrite), {uint8_t(k + 1)}};
  }
}

emu::ScsiReply Apply(emu::Tk930sBridge& bridge, Write write) {
  emu::ScsiCommand command;
  command.cdb = write.cdb;
  command.dir = emu::DataDir::Out;
  command.dataLength = static_cast<uint32_t>(write.data.size());
  command.data = write.data.data();
  return bridge.Execute(command);
}

struct Contents {
  std::array<uint8_t, emu::kBridgeFlashSize> flash;
  std::array<uint8_t, emu::kBridgeCisSize> cis;
  std::map<uint32_t, uint8_t> registers;
  bool operator==(const Contents& other) const {
    return flash == other.flash && cis == other.cis && registers == other.registers;
  }
};

Contents Of(const emu::Tk930sBridge& bridge) { return {bridge.flash, bridge.cis, bridge.registers}; }

emu::Tk930sBridge BridgeWith(const Contents& contents) {
  emu::Tk930sBridge bridge;
  bridge.flash = contents.flash;
  bridge.cis = contents.cis;
  bridge.registers = contents.registers;
  return bridge;
}

std::shared_ptr<emu::Tk930sBridge> Attach(const std::string& path, std::string* error,
                                          const emu::StateOptions& options = {}) {
  emu::MachineFileInfo info;
  std::unique_ptr<emu::Machine> machine = emu::LoadMachineFile(path, &info, error, options);
  if (!machine) return nullptr;
  return info.products.at(0).bridge;  // holds the state files and their locks
}

// A writer killed at a random moment, many times: what the next run loads
// holds every write answered before the kill, and at most the one write in
// flight beyond it. The writer reports each write before it is sent ('s')
// and after it is answered ('a').
TEST(SavedState, AKilledWriterLeavesEveryAnsweredWrite) {
  TempDir dir;
  const std::string machine = dir.Write("m.json", kMachine);
  std::mt19937 random(13);
  const int kSignals[] = {SIGKILL, SIGINT, SIGTERM};
  constexpr uint32_t kWrites = 60;
  Contents last = Of(emu::Tk930sBridge());
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      std::string error;
      auto bridge = Attach(machine, &error);
      if (!bridge) ::_exit(3);
      for (uint32_t k = 0; k < kWrites; ++k) {
        const uint8_t sent[2] = {'s', uint8_t(k)};
        if (::write(report[1], sent, 2) != 2) ::_exit(4);
        const emu::ScsiReply reply = Apply(*bridge, NthWrite(k));
        if (!reply.delivered || reply.status != emu::kStatusGood) ::_exit(5);
        const uint8_t answered[2] = {'a', uint8_t(k)};
        if (::write(report[1], answered, 2) != 2) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(report[1]);
    // A bounded wait: the whole sequence takes some tens of milliseconds.
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
    ::kill(child, kSignals[trial % 3]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<uint8_t> records;
    uint8_t buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
      records.insert(records.end(), buffer, buffer + got);
    }
    ::close(report[0]);

    // What the trial started from, with every answered write applied; and
    // the same with the write in flight at the kill, which may have been
    // saved without being answered.
    emu::Tk930sBridge model = BridgeWith(last);
    bool inFlight = false;
    uint32_t inFlightWrite = 0;
    for (size_t i = 0; i + 1 < records.size(); i += 2) {
      inFlight = records[i] == 's';
      if (inFlight) {
        inFlightWrite = records[i + 1];
      } else {
        Apply(model, NthWrite(records[i + 1]));
      }
    }
    emu::Tk930sBridge modelWithInFlight = BridgeWith(Of(model));
    if (inFlight) Apply(modelWithInFlight, NthWrite(inFlightWrite));

    std::string error;
    auto loaded = Attach(machine, &error);
    ASSERT_TRUE(loaded) << error;
    const Contents found = Of(*loaded);
    EXPECT_TRUE(found == Of(model) || (inFlight && found == Of(modelWithInFlight)))
        << records.size() / 2 << " reports, a write in flight: " << inFlight;
    last = found;
  }
}

// A planted link is never followed, and a directory others may write is
// refused unless it is sticky; the victim a link points at stays as it was.
struct Planted {
  const char* name;
  void (*plant)(const TempDir& dir);
  const char* error;  // part of the message; empty: the state opens
};

void LinkTo(const TempDir& dir, const std::string& link, const std::string& target) {
  ASSERT_EQ(::symlink(dir.File(target).c_str(), dir.File(link).c_str()), 0) << link;
}

const Planted kPlanted[] = {
    {"StateFileIsALink", [](const TempDir& dir) { LinkTo(dir, "state/flash.bin", "victim"); },
     "state file \"{dir}/state/flash.bin\" is a symbolic link"},
    {"LinkToAFileThatDoesNotExistYet", [](const TempDir& dir) { LinkTo(dir, "state/cis.bin", "new-victim"); },
     "state file \"{dir}/state/cis.bin\" is a symbolic link"},
    {"DirectoryIsALink",
     [](const TempDir& dir) {
       ::rmdir(dir.File("state").c_str());
       LinkTo(dir, "state", "elsewhere");
     },
     "its directory \"{dir}/state\" is a symbolic link"},
    {"LockFileIsALink", [](const TempDir& dir) { LinkTo(dir, "state/flash.bin.lock", "victim"); },
     "cannot use its lock file \"flash.bin.lock\": it is a symbolic link"},
    {"DirectoryWritableByOthers", [](const TempDir& dir) { ::chmod(dir.File("state").c_str(), 0777); },
     "its directory \"{dir}/state\" may be written by other users and is not sticky"},
    // A new copy is never opened through a link: the link is replaced.
    {"TemporaryCopyIsALink", [](const TempDir& dir) { LinkTo(dir, "state/.flash.bin.new", "victim"); }, ""},
    {"StickyDirectoryWritableByOthers", [](const TempDir& dir) { ::chmod(dir.File("state").c_str(), 01777); }, ""},
};

class PlantedLinks : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedLinks, AreNeverFollowed) {
  const Planted& row = GetParam();
  TempDir dir;
  const std::string machine = dir.Write("m.json", kMachine);
  dir.Write("victim", std::string("root-only"));
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  row.plant(dir);
  std::string error;
  auto bridge = Attach(machine, &error);
  std::string expected = row.error;
  if (const size_t at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.Path());
  if (expected.empty()) {
    ASSERT_TRUE(bridge) << error;
    EXPECT_TRUE(Apply(*bridge, NthWrite(0)).delivered);
    EXPECT_EQ(ReadBytes(dir.File("state/flash.bin")),
              std::vector<uint8_t>(bridge->flash.begin(), bridge->flash.end()));
  } else {
    EXPECT_FALSE(bridge);
    EXPECT_EQ(error.rfind("machine file '" + machine + "', at /products/0/state/", 0), 0u) << error;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
  EXPECT_EQ(ReadBytes(dir.File("victim")), std::vector<uint8_t>({'r', 'o', 'o', 't', '-', 'o', 'n', 'l', 'y'}));
  EXPECT_FALSE(FileExists(dir.File("new-victim")));
  EXPECT_FALSE(FileExists(dir.File("elsewhere/flash.bin")));
}

INSTANTIATE_TEST_SUITE_P(SavedState, PlantedLinks, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

// Two holders of one state: the second fails at once while the first holds
// it, or, asked to wait, gets it when the first has ended, with everything
// the first wrote.
TEST(SavedState, OneHolderAtATime) {
  TempDir dir;
  const std::string machine = dir.Write("m.json", kMachine);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    std::string error;
    auto bridge = Attach(machine, &error);
    if (!bridge || ::write(ready[1], "x", 1) != 1) ::_exit(3);
    ::usleep(200000);
    Apply(*bridge, NthWrite(3));  // flash chunk 1, after the others began to wait
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  std::string error;
  EXPECT_FALSE(Attach(machine, &error));
  EXPECT_NE(error.find("state file \"" + dir.Path() + "/state/flash.bin\" is in use by another run"),
            std::string::npos)
      << error;

  emu::StateOptions wait;
  wait.waitForLock = true;
  auto bridge = Attach(machine, &error, wait);
  ASSERT_TRUE(bridge) << error;
  EXPECT_EQ(bridge->flash[4096], 4);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tk930s_test
