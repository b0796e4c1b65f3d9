// OpenSgNode: the flags and the run-long lock on a real file, the refusal of
// a second holder, and the one line that each failure gives the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "scsi/linux/sg_node.h"
#include "tests/support/e2e_support.h"

namespace {

// Checks OpenSgNode and SgNodeFailureLine in three ways: on real temporary files with real locks,
// through a scripted table of system calls, and in a forked child that has given up root. The
// scripted tests load one shared Script, pass kScriptedCalls to OpenSgNode, then compare the
// status, the errno, the user's line and the call counts. The real-file tests find leaks by
// comparing OpenDescriptors before and after. That count includes the descriptor which the
// directory walk itself holds, so differences between two counts have meaning but a single count
// does not.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

class SgNodeOnAFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    // An empty regular file is enough here: the overload without a device number does not ask for
    // a character device, and flock works on regular files.
    path = dir.Write("sg0", "");
  }
  tk930s_test::TempDir dir;
  std::string path;
};

TEST_F(SgNodeOnAFile, OpensReadWriteNonBlockingCloseOnExec) {
  SgNodeOpening opening = OpenSgNode(path);
  ASSERT_EQ(opening.status, SgNodeStatus::kOpened);
  EXPECT_EQ(opening.error, 0);
  ASSERT_TRUE(opening.node.IsOpen());
  const int flags = fcntl(opening.node.Fd(), F_GETFL);
  // The access mode is a field, not a set of bits (O_RDONLY is 0), so it has to be masked out and
  // compared as a whole.
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  // Close-on-exec belongs to the descriptor, not to the open file description, hence F_GETFD here
  // and F_GETFL above.
  EXPECT_NE(fcntl(opening.node.Fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(SgNodeFailureLine(opening.status, path, opening.error), "");
}

TEST_F(SgNodeOnAFile, ASecondHolderIsRefusedUntilTheFirstCloses) {
  const size_t before = OpenDescriptors();
  SgNodeOpening first = OpenSgNode(path);
  ASSERT_EQ(first.status, SgNodeStatus::kOpened);

  // Another open file description of the same node, as a second run has.
  SgNodeOpening second = OpenSgNode(path);
  EXPECT_EQ(second.status, SgNodeStatus::kInUse);
  EXPECT_EQ(second.error, EWOULDBLOCK);
  EXPECT_FALSE(second.node.IsOpen());
  // Taken while `second` is still in scope, so the one extra descriptor is that of `first`, and
  // the refused one was closed by OpenSgNode rather than by a destructor.
  EXPECT_EQ(OpenDescriptors(), before + 1) << "the refused open is closed again";
  EXPECT_EQ(SgNodeFailureLine(second.status, path, second.error),
            path + " is in use by another updater; let it finish, then run this one again.");

  // A lock that another program took the same way refuses us too.
  const int other = open(path.c_str(), O_RDONLY);
  // flock ties a lock to the open file description, so a second open within this same process
  // conflicts just as another process would. A read-only descriptor may still ask for an exclusive
  // lock.
  ASSERT_GE(other, 0);
  // Without LOCK_NB this call would wait forever, as the holder of the lock is this very thread.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "our lock is exclusive";

  first.node.Close();
  // Still one above the start: `first` and `other` made two, and closing `first` leaves `other`.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenSgNode(path).status, SgNodeStatus::kInUse);
  // Closing the last descriptor of that description drops its lock, which lets the third open
  // succeed.
  close(other);

  SgNodeOpening third = OpenSgNode(path);
  EXPECT_EQ(third.status, SgNodeStatus::kOpened);
}

TEST_F(SgNodeOnAFile, MovingTheNodeKeepsOneOwner) {
  const size_t before = OpenDescriptors();
  {
    SgNodeOpening opening = OpenSgNode(path);
    ASSERT_EQ(opening.status, SgNodeStatus::kOpened);
    SgNode moved = std::move(opening.node);
    // A moved-from node must report itself closed; otherwise two objects would claim the same
    // descriptor.
    EXPECT_FALSE(opening.node.IsOpen());
    SgNode assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.IsOpen());
    // The refusal shows that the lock outlived both the move construction and the move assignment.
    EXPECT_EQ(OpenSgNode(path).status, SgNodeStatus::kInUse);
  }
  // The inner scope has ended, so the destructors have run: the descriptor was released and none
  // leaked on the way through three SgNode objects.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(OpenSgNode(path).status, SgNodeStatus::kOpened);
}

TEST(SgNodeMissing, ANodeThatIsNotThereCannotBeOpened) {
  tk930s_test::TempDir dir;
  const std::string path = dir.File("sg9");
  const SgNodeOpening opening = OpenSgNode(path);
  EXPECT_EQ(opening.status, SgNodeStatus::kCannotOpenReadWrite);
  EXPECT_EQ(opening.error, ENOENT);
  EXPECT_EQ(SgNodeFailureLine(opening.status, path, opening.error),
            "Cannot open " + path +
                " read-write (No such file or directory); the updater needs read-write access "
                "to the product's node.");
}

// Scripted system calls: open fails with the row's errno, or flock does;
// fstat gives the node's type and device number, or fails.
struct Script {
  // For the three error fields, 0 lets the call succeed; another value becomes errno and the call
  // returns -1.
  int openError = 0;
  int flockError = 0;
  bool privileged = false;
  int fstatError = 0;
  // Together with the device below, the default describes the node the tests expect, so a row
  // changes just what it wants to go wrong.
  mode_t type = S_IFCHR;
  dev_t device = makedev(21, 3);
  // The counters include calls that fail.
  int opens = 0;
  int locks = 0;
  int closes = 0;
};
// At namespace scope because the lambdas below capture nothing. All rows share it, so each
// scripted test first resets it to Script(), or counts and errors of the row before would carry
// over.
Script script;

// The entries are positional: open, flock, close, the privilege query, fstat. The 42 that open
// returns is never handed to the kernel; close and fstat just check that they get it back.
const SgNodeCalls kScriptedCalls = {
    [](const char*, int) -> int {
      ++script.opens;
      if (script.openError != 0) {
        errno = script.openError;
        return -1;
      }
      return 42;
    },
    [](int, int) -> int {
      ++script.locks;
      if (script.flockError == 0) return 0;
      errno = script.flockError;
      return -1;
    },
    [](int fd) -> int {
      EXPECT_EQ(fd, 42);
      ++script.closes;
      return 0;
    },
    []() { return script.privileged; },
    [](int fd, struct stat* info) -> int {
      EXPECT_EQ(fd, 42);
      if (script.fstatError != 0) {
        errno = script.fstatError;
        return -1;
      }
      *info = {};
      // Permission bits are added as in a real st_mode, so code that compared the whole mode with
      // S_IFCHR, without masking the type, would fail here.
      info->st_mode = script.type | 0660;
      info->st_rdev = script.device;
      return 0;
    },
};

const char kNode[] = "/dev/sg3";
// Takes the path as a parameter because the test with real users expects the same line for a
// temporary file.
std::string NoRightsLine(const std::string& path) {
  return "Cannot open " + path +
         " read-write: the updater runs without root and without CAP_SYS_RAWIO; run it with "
         "sudo, or give your group read-write access to the node with a udev rule (see README).";
}
// Must stay above kFailureCases, which copies it: objects in one source file are initialized in
// order of definition, and a later definition would be copied before it is constructed.
const std::string kNoRightsLine = NoRightsLine(kNode);

// One row: at most one of the two errors is set, and `privileged` decides how a refused open is
// explained.
struct FailureCase {
  const char* name;
  int openError;
  int flockError;
  bool privileged;
  SgNodeStatus expected;
  std::string line;
};

const FailureCase kFailureCases[] = {
    {"PermissionDenied", EACCES, 0, false, SgNodeStatus::kNoRights, kNoRightsLine},
    {"NotPermitted", EPERM, 0, false, SgNodeStatus::kNoRights, kNoRightsLine},
    // With root or CAP_SYS_RAWIO a refusal is not about who runs it.
    {"PermissionDeniedToRoot", EACCES, 0, true, SgNodeStatus::kCannotOpenReadWrite,
     "Cannot open /dev/sg3 read-write (Permission denied); the updater needs read-write access to "
     "the product's node."},
    {"NoSuchDevice", ENXIO, 0, false, SgNodeStatus::kCannotOpenReadWrite,
     "Cannot open /dev/sg3 read-write (No such device or address); the updater needs read-write "
     "access to the product's node."},
    {"InUse", 0, EWOULDBLOCK, false, SgNodeStatus::kInUse,
     "/dev/sg3 is in use by another updater; let it finish, then run this one again."},
    {"LockFails", 0, ENOLCK, true, SgNodeStatus::kCannotLock,
     "Cannot lock /dev/sg3 for this run (No locks available)."},
};

class SgNodeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SgNodeFailure, SaysWhatIsMissingInOneLine) {
  const FailureCase& c = GetParam();
  script = Script();
  script.openError = c.openError;
  script.flockError = c.flockError;
  script.privileged = c.privileged;
  const SgNodeOpening opening = OpenSgNode(kNode, kScriptedCalls);
  EXPECT_EQ(opening.status, c.expected);
  // When open fails, flock is not reached, so the error is open's; otherwise it is flock's. For
  // LockFails, openError is 0 and ENOLCK is expected.
  EXPECT_EQ(opening.error, c.openError != 0 ? c.openError : c.flockError);
  EXPECT_FALSE(opening.node.IsOpen());
  EXPECT_EQ(script.opens, 1);
  // A failed open yields no descriptor, so there is nothing to close; after a failed lock exactly
  // one close is due.
  EXPECT_EQ(script.closes, c.openError != 0 ? 0 : 1) << "an opened node is closed again";
  EXPECT_EQ(SgNodeFailureLine(opening.status, kNode, opening.error), c.line);
}

INSTANTIATE_TEST_SUITE_P(Calls, SgNodeFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The node that sysfs gave is used only when the descriptor opened is a
// character device with the entry's device number (here 21:3, /dev/sg3);
// anything else is closed again before it is locked, and nothing is sent.
struct CheckCase {
  const char* name;
  mode_t type;
  dev_t device;
  int fstatError;
  SgNodeStatus expected;
  std::string line;
};

// Defined before kCheckCases for the same reason of initialization order as kNoRightsLine.
const std::string kNotTheNodeLine =
    "/dev/sg3 is not the node of the product found in sysfs (no character device, or another "
    "device number); nothing was sent to it. Check the product's connection and run the "
    "updater again.";

// Most refused rows differ from 21:3 in one respect: 21:4 in the minor, 22:3 in the major, S_IFBLK
// in the type alone. A check that drops one of these comparisons therefore fails a row of its own.
const CheckCase kCheckCases[] = {
    {"TheNodeFound", S_IFCHR, makedev(21, 3), 0, SgNodeStatus::kOpened, ""},
    // The product unplugged and another device given the node's name.
    {"RenumberedNode", S_IFCHR, makedev(21, 4), 0, SgNodeStatus::kNotTheNodeFound, kNotTheNodeLine},
    {"AnotherDriversNode", S_IFCHR, makedev(1, 3), 0, SgNodeStatus::kNotTheNodeFound,
     kNotTheNodeLine},
    {"SameMinorOtherMajor", S_IFCHR, makedev(22, 3), 0, SgNodeStatus::kNotTheNodeFound,
     kNotTheNodeLine},
    {"BlockDeviceWithTheNumber", S_IFBLK, makedev(21, 3), 0, SgNodeStatus::kNotTheNodeFound,
     kNotTheNodeLine},
    {"RegularFile", S_IFREG, makedev(21, 3), 0, SgNodeStatus::kNotTheNodeFound, kNotTheNodeLine},
    {"FifoInItsPlace", S_IFIFO, makedev(21, 3), 0, SgNodeStatus::kNotTheNodeFound, kNotTheNodeLine},
    {"CannotBeExamined", S_IFCHR, makedev(21, 3), EIO, SgNodeStatus::kCannotOpenReadWrite,
     "Cannot open /dev/sg3 read-write (Input/output error); the updater needs read-write access "
     "to the product's node."},
};

class SgNodeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SgNodeCheck, UsesOnlyTheNodeSysfsGave) {
  const CheckCase& c = GetParam();
  script = Script();
  script.type = c.type;
  script.device = c.device;
  script.fstatError = c.fstatError;
  SgNodeOpening opening = OpenSgNode(kNode, makedev(21, 3), kScriptedCalls);
  EXPECT_EQ(opening.status, c.expected);
  // A wrong node is no failed system call, so the error stays 0 there; only the row with EIO
  // carries an errno.
  EXPECT_EQ(opening.error, c.fstatError);
  EXPECT_EQ(SgNodeFailureLine(opening.status, kNode, opening.error), c.line);
  EXPECT_EQ(script.opens, 1);
  if (c.expected == SgNodeStatus::kOpened) {
    EXPECT_TRUE(opening.node.IsOpen());
    EXPECT_EQ(opening.node.Fd(), 42);
    EXPECT_EQ(script.locks, 1);
    // Closed by hand because the destructor would run after the count below is checked.
    opening.node.Close();
  } else {
    EXPECT_FALSE(opening.node.IsOpen());
    EXPECT_EQ(script.locks, 0) << "a node that is not the one found is not even locked";
  }
  // Open succeeds in every row, so one close is due whether the node was accepted or refused.
  EXPECT_EQ(script.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SgNodeCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same with the real system calls: a regular file where the node should
// be, and a real character device (/dev/null, opened harmlessly) with
// another number than the one expected, are refused and left closed.
TEST(SgNodeCheckOnTheSystem, AFileOrAnotherDeviceIsRefused) {
  tk930s_test::TempDir dir;
  const std::string file = dir.Write("sg0", "");
  struct stat null = {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  ASSERT_TRUE(S_ISCHR(null.st_mode));
  const size_t before = OpenDescriptors();
  struct Case {
    std::string path;
    dev_t expected;
  };
  // The file fails by its type, the second case by its number. The third keeps the major of
  // /dev/null and adds 1 to the minor (1:3 becomes 1:4 on Linux), so a comparison of majors alone
  // would let it pass.
  for (const Case& c : {Case{file, makedev(21, 0)}, Case{"/dev/null", makedev(21, 0)},
                        Case{"/dev/null", makedev(major(null.st_rdev), minor(null.st_rdev) + 1)}}) {
    SCOPED_TRACE(c.path);
    const SgNodeOpening opening = OpenSgNode(c.path, c.expected);
    EXPECT_EQ(opening.status, SgNodeStatus::kNotTheNodeFound);
    EXPECT_FALSE(opening.node.IsOpen());
    // `opening` is still alive here, so its destructor cannot be what closed the descriptor.
    EXPECT_EQ(OpenDescriptors(), before) << "the refused node is closed again";
  }
  EXPECT_EQ(OpenSgNode(file).status, SgNodeStatus::kOpened) << "and its lock was never taken";

  // The device number it has is accepted (the lock is left out here, so that
  // no other run on this machine finds /dev/null locked).
  SgNodeCalls noLock = SystemSgNodeCalls();
  // Only flock is replaced; open, fstat and close remain the real ones.
  noLock.flock = [](int, int) { return 0; };
  SgNodeOpening opening = OpenSgNode("/dev/null", null.st_rdev, noLock);
  EXPECT_EQ(opening.status, SgNodeStatus::kOpened);
  EXPECT_TRUE(opening.node.IsOpen());
}

// As root: a child that gives up root has no rights, and a node that only
// root may open gives it the line about root.
TEST(SgNodeRights, AnUnprivilegedUserIsToldToUseSudo) {
  if (geteuid() != 0) {
    EXPECT_FALSE(HasRawIoRights());
    GTEST_SKIP() << "needs root to drop to another user";
  }
  EXPECT_TRUE(HasRawIoRights());
  tk930s_test::TempDir dir;
  const std::string path = dir.Write("sg0", "");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // The child's results come back through a pipe, since a failed expectation in a forked process
  // would not be counted in the parent.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    // The group goes first: after setuid the process no longer has the right to change it. Leaving
    // uid 0 this way also clears the capabilities, CAP_SYS_RAWIO among them.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const SgNodeOpening opening = OpenSgNode(path);
    const std::string report = std::string(HasRawIoRights() ? "rights" : "no rights") + "\n" +
                               SgNodeFailureLine(opening.status, path, opening.error);
    const bool written =
        write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // _exit skips the destructors and exit handlers inherited from the parent, so the child does
    // not run the rest of the test program. Status 2 means the user could not be changed, 3 an
    // incomplete write.
    _exit(written ? 0 : 3);
  }
  // The parent must drop its own write end, or the read loop would never see end of file.
  close(pipeFds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so the child cannot be stuck on a full pipe while the
  // parent waits for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "no rights\n" + NoRightsLine(path));
}

}  // namespace
