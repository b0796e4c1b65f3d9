// The system under the portable tests. Built for Windows they run on the
// real one (Wine under CTest); elsewhere on a fresh emulated NT-family
// machine with no drives, which is what Wine's machine looks like to the
// updater. The same expectations hold on both.
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include "emulator/machine.h"
#endif

namespace portable {

// True where no product can be reached and dialogs return at once: the
// emulated machine, and Wine (its tests run without a display). On a real
// Windows machine the cases that scan the drives or show a dialog are
// skipped, so that the test program neither touches a connected product
// nor waits for a click.
bool Unattended();

// Every test starts on its own system state; on the emulated machine a
// test must also give back every handle and allocation it took.
class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override;

#ifndef _WIN32
  emu::Machine machine_;
  emu::MachineScope scope_{machine_};
#endif
};

// A directory of its own under the system's temporary directory, removed
// with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of a file in the directory, in the system's own form.
  std::string File(const std::string& name) const;
  // Writes a file of the given bytes and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace portable
