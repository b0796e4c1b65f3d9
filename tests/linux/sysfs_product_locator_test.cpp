// SysfsProductLocator: the identity the report prints, the start-up check
// of the product's node with its one-line explanations, and the transport
// that takes the checked node over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/linux/sysfs_product_locator.h"
#include "tests/support/fake_sysfs.h"

namespace {

using tk930s_test::FakeSysfs;

// Node opening scripted per test: every open of the product's node opens
// g_nodeFile instead (a new open file, as a second process would have), or
// fails with g_openError; the lock and close are the real ones. The file
// passes for a character device with the number g_nodeDevice unless
// g_nodeIsAFile.
std::string g_nodeFile;
int g_openError = 0;
bool g_privileged = true;
int g_opens = 0;
bool g_nodeIsAFile = false;
dev_t g_nodeDevice = 0;

int ScriptedOpen(const char*, int flags) {
  ++g_opens;
  if (g_nodeFile.empty()) {
    errno = g_openError;
    return -1;
  }
  return open(g_nodeFile.c_str(), flags);
}
int RealFlock(int fd, int operation) { return ::flock(fd, operation); }
int RealClose(int fd) { return close(fd); }
bool Privileged() { return g_privileged; }
int ScriptedFstat(int fd, struct stat* info) {
  if (fstat(fd, info) != 0) return -1;
  if (!g_nodeIsAFile) {
    info->st_mode = S_IFCHR | 0660;
    info->st_rdev = g_nodeDevice;
  }
  return 0;
}
const SgNodeCalls kScriptedCalls = {ScriptedOpen, RealFlock, RealClose, Privileged, ScriptedFstat};

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Scsi(tree_.UsbOnPort(1, "3a7c\n", "01d6\n", "1a0b\n"), 2, "5\n", 0);
    g_nodeFile.clear();
    g_openError = 0;
    g_privileged = true;
    g_opens = 0;
    g_nodeIsAFile = false;
    g_nodeDevice = makedev(21, 2);  // what the tree's sg2 gives as its dev
  }
  void TearDown() override { g_nodeFile.clear(); }
  void NodeIsAFile() { g_nodeFile = dir_.Write("sg2", ""); }

  FakeSysfs tree_;
  tk930s_test::TempDir dir_;
};

TEST_F(LocatorTest, IdentityIsWhatTheReportPrintsAndStaysWithTheFirstSearch) {
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  std::memset(&identity, 0x55, sizeof identity);
  ASSERT_TRUE(locator.FindProduct(&identity));
  EXPECT_STREQ(identity.vendorId, "3A7C");
  EXPECT_STREQ(identity.productId, "01D6");
  EXPECT_STREQ(identity.revision, "1A0B");
  EXPECT_EQ(identity.vendorId[5], '\0') << "the rest of each field is cleared";

  // The run's own search gives the product checked at start-up, even when
  // sysfs has changed since.
  std::filesystem::remove_all(tree_.Abs("class"));
  ProductIdentity again = {};
  ASSERT_TRUE(locator.FindProduct(&again));
  EXPECT_STREQ(again.revision, "1A0B");
}

TEST_F(LocatorTest, NoProductMeansNoNodeAndNoTransport) {
  std::filesystem::remove_all(tree_.Abs("class"));
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  EXPECT_FALSE(locator.FindProduct(&identity));
  std::string line = "x";
  EXPECT_FALSE(locator.OpenNode(&line));
  EXPECT_EQ(locator.OpenTransport(), nullptr);
  EXPECT_EQ(g_opens, 0) << "nothing is opened";
}

struct RefusalCase {
  const char* name;
  int openError;
  bool privileged;
  const char* lineStart;  // the explanation begins so
  const char* mentions;   // and names what to do
};

const RefusalCase kRefusalCases[] = {
    {"NotRootNoRights", EACCES, false, "Cannot open /dev/sg2 read-write", "sudo"},
    {"RootButRefused", EROFS, true, "Cannot open /dev/sg2 read-write", "read-write access"},
    {"NodeGone", ENOENT, true, "Cannot open /dev/sg2 read-write", "No such file"},
};

class LocatorRefusal : public LocatorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LocatorRefusal, ExplainsInOneLineAndGivesNoTransport) {
  const RefusalCase& c = GetParam();
  g_openError = c.openError;
  g_privileged = c.privileged;
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  ASSERT_TRUE(locator.FindProduct(&identity));
  std::string line;
  EXPECT_FALSE(locator.OpenNode(&line));
  EXPECT_EQ(line.rfind(c.lineStart, 0), 0u) << line;
  EXPECT_NE(line.find(c.mentions), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(locator.OpenTransport(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Opens, LocatorRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocatorTest, ASecondUpdaterIsToldTheProductIsInUse) {
  NodeIsAFile();
  SysfsProductLocator first(tree_.Root(), kScriptedCalls);
  SysfsProductLocator second(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  ASSERT_TRUE(first.FindProduct(&identity));
  ASSERT_TRUE(second.FindProduct(&identity));
  std::string line;
  ASSERT_TRUE(first.OpenNode(&line)) << line;
  EXPECT_FALSE(second.OpenNode(&line));
  EXPECT_EQ(line, "/dev/sg2 is in use by another updater; let it finish, then run this one again.");
}

TEST_F(LocatorTest, TheTransportTakesTheCheckedNodeAndItsLockOver) {
  NodeIsAFile();
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  ASSERT_TRUE(locator.FindProduct(&identity));
  std::string line;
  ASSERT_TRUE(locator.OpenNode(&line)) << line;
  {
    std::unique_ptr<ScsiTransport> transport = locator.OpenTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(g_opens, 1) << "the node checked at start-up, not a second open";
    SysfsProductLocator other(tree_.Root(), kScriptedCalls);
    ASSERT_TRUE(other.FindProduct(&identity));
    EXPECT_FALSE(other.OpenNode(&line)) << "the lock stays with the transport";
  }
  SysfsProductLocator after(tree_.Root(), kScriptedCalls);
  ASSERT_TRUE(after.FindProduct(&identity));
  EXPECT_TRUE(after.OpenNode(&line)) << "given back with the transport: " << line;
}

// The node opened at start-up is refused, closed and left unlocked when it
// is not the one sysfs gave: no character device, or a character device
// with another number than the entry's dev (the product unplugged and
// another device given the node, or the entry renumbered since). The run
// gets one line and no transport, so nothing is sent.
struct NodeMismatch {
  const char* name;
  bool nodeIsAFile;
  dev_t nodeDevice;
  const char* sysfsDev;  // written over the entry's dev when set
};

const NodeMismatch kMismatches[] = {
    {"NodeRenumbered", false, makedev(21, 3), nullptr},
    {"EntryRenumbered", false, makedev(21, 2), "21:7\n"},
    {"AnotherDriversNode", false, makedev(1, 3), nullptr},
    {"NoCharacterDevice", true, 0, nullptr},
};

class LocatorNodeMismatch : public LocatorTest,
                            public ::testing::WithParamInterface<NodeMismatch> {};

TEST_P(LocatorNodeMismatch, RefusesTheNodeInOneLine) {
  const NodeMismatch& c = GetParam();
  NodeIsAFile();
  g_nodeIsAFile = c.nodeIsAFile;
  g_nodeDevice = c.nodeDevice;
  if (c.sysfsDev != nullptr) tree_.Write("class/scsi_generic/sg2/dev", c.sysfsDev);
  const size_t before = OpenDescriptors();
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  ASSERT_TRUE(locator.FindProduct(&identity));
  std::string line;
  EXPECT_FALSE(locator.OpenNode(&line));
  EXPECT_EQ(line,
            "/dev/sg2 is not the node of the product found in sysfs (no character device, or "
            "another device number); nothing was sent to it. Check the product's connection and "
            "run the updater again.");
  EXPECT_EQ(locator.OpenTransport(), nullptr);
  EXPECT_EQ(g_opens, 2) << "the start-up check and the transport's own attempt";
  EXPECT_EQ(OpenDescriptors(), before) << "every refused open is closed again";
  const int other = open(g_nodeFile.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the refused node was never locked";
  close(other);
}

INSTANTIATE_TEST_SUITE_P(Opens, LocatorNodeMismatch, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
