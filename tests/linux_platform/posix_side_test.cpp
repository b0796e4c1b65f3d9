// The POSIX side's other services as the Linux program meets them: the
// image file read whole from a regular file and refused (without waiting)
// when it is a FIFO, a directory or missing; zeroed request blocks; the
// interrupt hold that notes a signal, lets the process go on, and ends it
// by that signal; a signal ignored at the start is never held and stays
// ignored; a signal blocked before the hold stays the parent's; the hold
// installs no handler.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_file.h"
#include "platform/interrupt_hold.h"
#include "platform/request_memory.h"
#include "platform/run_at_once.h"

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tk930s-posix-side-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    for (const std::string& entry : entries_) {
      if (unlink(entry.c_str()) != 0) rmdir(entry.c_str());
    }
    rmdir(path_.c_str());
  }
  std::string Add(const std::string& name) {
    entries_.push_back(path_ + "/" + name);
    return entries_.back();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> entries_;
};

std::vector<uint8_t> ReadAll(DiskFile* file, uint32_t chunk) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer(chunk);
  uint32_t got = 0;
  while (ReadDiskFile(file, buffer.data(), chunk, &got) && got > 0) {
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  return bytes;
}

TEST(PosixDiskFile, ARegularFileIsReadWholeToItsEnd) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string path = dir.Add("image.bin");
  std::vector<uint8_t> written(40000);
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7 + 3);
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), out), written.size());
  std::fclose(out);

  DiskFile* file = OpenDiskFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file, 32768), written);
  CloseDiskFile(file);
}

TEST(PosixDiskFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string fifo = dir.Add("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nobody ever writes it
  const std::string directory = dir.Add("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"FIFO", fifo}, Case{"directory", directory},
                        Case{"missing file", dir.Path() + "/missing.bin"},
                        Case{"character device", "/dev/null"}}) {
    SCOPED_TRACE(c.name);
    DiskFile* file = OpenDiskFile(c.path.c_str());
    EXPECT_EQ(file, nullptr);
    if (file != nullptr) CloseDiskFile(file);
  }
  EXPECT_EQ(OpenDiskFile(nullptr), nullptr);
}

TEST(PosixRequestMemory, ARequestBlockStartsZeroedAndBuffersAreWritable) {
  for (size_t size : {size_t{1}, size_t{36}, size_t{4096}, size_t{70000}}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<uint8_t*>(AllocateRequestBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(block, block + size), std::vector<uint8_t>(size, 0));
    FreeRequestBlock(block);
    auto* buffer = static_cast<uint8_t*>(AllocateDataBuffer(size));
    ASSERT_NE(buffer, nullptr);
    std::fill(buffer, buffer + size, 0xFF);
    FreeDataBuffer(buffer);
  }
}

TEST(PosixInterruptHold, ASignalWhileHeldIsNotedAndThenEndsTheProcessByItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          InterruptHold hold;
          hold.Start();
          raise(signal);
          if (!hold.InterruptCame()) std::_Exit(10);
          std::fprintf(stderr, "went on\n");
          hold.EndAsTheInterruptAsked();
        },
        testing::KilledBySignal(signal), "went on");
  }
}

TEST(PosixInterruptHold, ASignalAfterTheHoldActsAsBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InterruptHold hold;
        hold.Start();
        hold.Stop();
        if (hold.InterruptCame()) std::_Exit(10);
        raise(SIGTERM);
        std::_Exit(11);
      },
      testing::KilledBySignal(SIGTERM), "");
}

// Runs share the process's hold: a signal waits until the last of them
// gives its hold back, and then acts.
TEST(PosixInterruptHold, TheHoldLastsUntilEveryHolderHasStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InterruptHold hold;
        hold.Start();
        hold.Start();
        raise(SIGTERM);
        hold.Stop();
        if (!hold.InterruptCame()) std::_Exit(10);
        std::fprintf(stderr, "still held\n");
        hold.Stop();
        std::_Exit(11);
      },
      testing::KilledBySignal(SIGTERM), "still held");
}

// A signal the process was started with ignored (nohup; SIGINT and SIGQUIT
// in a shell's background job) is not held: it does not count, it does not
// end the process when the hold ends or at its end by another signal, and it
// is still ignored afterwards.
TEST(PosixInterruptHold, ASignalIgnoredAtTheStartIsNeverHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int ignored : {SIGHUP, SIGINT, SIGQUIT, SIGRTMIN}) {
    SCOPED_TRACE(ignored);
    EXPECT_EXIT(
        {
          signal(ignored, SIG_IGN);
          InterruptHold hold;
          hold.Start();
          raise(ignored);
          if (hold.InterruptCame()) std::_Exit(10);
          sigset_t pending;
          sigpending(&pending);
          if (sigismember(&pending, ignored) == 1) std::_Exit(11);
          hold.Stop();
          if (hold.InterruptCame()) std::_Exit(12);
          raise(ignored);
          struct sigaction now {};
          sigaction(ignored, nullptr, &now);
          if (now.sa_handler != SIG_IGN) std::_Exit(13);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Of an ignored signal and one that is not, the process ends by the second,
// though the ignored one is lower-numbered.
TEST(PosixInterruptHold, AnIgnoredSignalDoesNotChooseTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        InterruptHold hold;
        hold.Start();
        raise(SIGHUP);
        raise(SIGTERM);
        if (!hold.InterruptCame()) std::_Exit(10);
        hold.EndAsTheInterruptAsked();
      },
      testing::KilledBySignal(SIGTERM), "");
}

// Of two signals that came during the hold, the process ends by the
// lower-numbered, whichever came first.
TEST(PosixInterruptHold, OfTwoSignalsTheLowerNumberedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int realTime = SIGRTMIN + 5;
  EXPECT_EXIT(
      {
        InterruptHold hold;
        hold.Start();
        raise(realTime);
        raise(SIGTERM);
        if (!hold.InterruptCame()) std::_Exit(10);
        hold.EndAsTheInterruptAsked();
      },
      testing::KilledBySignal(SIGTERM), "");
}

// A signal that the parent blocked before the hold is not the hold's: it
// does not count as held, and it is still blocked after the hold.
TEST(PosixInterruptHold, ASignalBlockedBeforeStaysBlockedAndDoesNotCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InterruptHold hold;
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        sigprocmask(SIG_BLOCK, &usr2, nullptr);
        hold.Start();
        raise(SIGUSR2);
        if (hold.InterruptCame()) std::_Exit(10);
        hold.Stop();
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        if (sigismember(&now, SIGUSR2) != 1) std::_Exit(11);
        if (sigismember(&now, SIGINT) == 1) std::_Exit(12);  // the hold's block is gone
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The hold changes no signal's disposition: a handler the process has, and
// the default of the others, are as before during and after the hold.
TEST(PosixInterruptHold, NoDispositionChanges) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InterruptHold hold;
        struct sigaction mine {};
        mine.sa_handler = [](int) {};
        sigemptyset(&mine.sa_mask);
        sigaction(SIGUSR1, &mine, nullptr);
        hold.Start();
        struct sigaction usr1 {};
        struct sigaction term {};
        sigaction(SIGUSR1, nullptr, &usr1);
        sigaction(SIGTERM, nullptr, &term);
        if (usr1.sa_handler != mine.sa_handler || term.sa_handler != SIG_DFL) std::_Exit(10);
        hold.Stop();
        sigaction(SIGUSR1, nullptr, &usr1);
        sigaction(SIGTERM, nullptr, &term);
        if (usr1.sa_handler != mine.sa_handler || term.sa_handler != SIG_DFL) std::_Exit(11);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Waits, a few seconds at most, until done() holds.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The jobs run at the same time (each waits for all the others to have
// begun), the call returns once all have ended, and the thread's signal
// mask and pending signals are as before.
TEST(PosixRunAtOnce, TheJobsRunTogetherAndLeaveTheMaskAsItWas) {
  sigset_t maskBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<int> metTheOthers{0};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back([&] {
      begun.fetch_add(1);
      if (WaitFor([&] { return begun.load() == 3; })) metTheOthers.fetch_add(1);
      ended.fetch_add(1);
    });
  }
  InterruptHold hold;
  RunAtOnce(jobs, hold);
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(metTheOthers.load(), 3) << "the jobs did not run at the same time";
  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  sigset_t pending;
  sigpending(&pending);
  for (int signal = 1; signal < NSIG; ++signal) {
    EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << signal;
    EXPECT_NE(sigismember(&pending, signal), 1) << "signal " << signal << " left pending";
  }
  EXPECT_FALSE(hold.InterruptCame());
}

// One job holds interrupts and sends the process SIGTERM; the other ends
// later. Ends the process as the hold then asks.
void SignalWhileOneJobHolds() {
  InterruptHold hold;
  std::atomic<bool> holding{false};
  std::vector<std::function<void()>> jobs;
  jobs.push_back([&] {
    hold.Start();
    holding.store(true);
    kill(getpid(), SIGTERM);
    if (!WaitFor([&] { return hold.InterruptCame(); })) std::_Exit(10);
    std::fprintf(stderr, "held by the writer\n");
    hold.Stop();
  });
  jobs.push_back([&] {
    if (!WaitFor([&] { return holding.load(); })) std::_Exit(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "the other job ended\n");
  });
  RunAtOnce(jobs, hold);
  if (!hold.InterruptCame()) std::_Exit(12);
  std::fprintf(stderr, "after the jobs\n");
  hold.EndAsTheInterruptAsked();
}

// A signal sent to the process while one job holds interrupts is held,
// whichever thread the kernel would give it to, and ends the process only
// when asked, after every job has ended.
TEST(PosixRunAtOnce, ASignalWhileAJobHoldsWaitsForEveryJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalWhileOneJobHolds(), testing::KilledBySignal(SIGTERM),
              "held by the writer\n(.|\n)*the other job ended\n(.|\n)*after the jobs");
}

// A job sends the process SIGTERM while none holds interrupts.
void SignalWhileNoJobHolds() {
  InterruptHold hold;
  std::vector<std::function<void()>> jobs;
  jobs.push_back([] {
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(10);
  });
  jobs.push_back([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
  RunAtOnce(jobs, hold);
  std::_Exit(11);
}

// While no job holds interrupts a signal acts as it would without the jobs:
// the process ends by it at once.
TEST(PosixRunAtOnce, ASignalWhileNoJobHoldsEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SignalWhileNoJobHolds(), testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
