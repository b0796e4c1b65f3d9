// SysfsProductLocator: the identity the report prints, the opening of the
// product's node with its one-line explanations, and the transport that
// holds the checked node.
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
#include <vector>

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

TEST_F(LocatorTest, IdentityIsWhatTheReportPrintsAndEachSearchLooksAgain) {
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  std::memset(&identity, 0x55, sizeof identity);
  ASSERT_TRUE(locator.FindProduct(&identity));
  EXPECT_STREQ(identity.vendorId, "3A7C");
  EXPECT_STREQ(identity.productId, "01D6");
  EXPECT_STREQ(identity.revision, "1A0B");
  EXPECT_EQ(identity.vendorId[5], '\0') << "the rest of each field is cleared";

  // A run looks once; a second search looks at sysfs as it is now.
  std::filesystem::remove_all(tree_.Abs("class"));
  ProductIdentity again = {};
  EXPECT_FALSE(locator.FindProduct(&again));
  EXPECT_EQ(locator.Open(RunMode::Report).transport, nullptr) << "nothing found, nothing opened";
  EXPECT_EQ(g_opens, 0);
}

// Where the product found is, as the report and the list give it: its sg
// node, its sr node and its USB device, for each product of several, and
// for one chosen by its node.
TEST_F(LocatorTest, TheLocationIsThatOfTheProductFound) {
  const std::string second = tree_.Scsi(tree_.UsbOnPort(2, "3a7c\n", "01d6\n"), 5, "5\n", 3);
  const std::string usb1 = std::filesystem::canonical(tree_.Abs(std::string(tk930s_test::kController) + "/usb2/2-1"));
  const std::string usb2 = std::filesystem::canonical(tree_.Abs(std::string(tk930s_test::kController) + "/usb2/2-2"));
  SysfsProductLocator all(tree_.Root(), kScriptedCalls);
  const std::vector<FoundProduct> products = all.FindProducts();
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].location.sgNode, "/dev/sg2");
  EXPECT_EQ(products[0].location.srNode, "/dev/sr0");
  EXPECT_EQ(products[0].location.usbDevice, usb1);
  EXPECT_EQ(products[1].location.sgNode, "/dev/sg5");
  EXPECT_EQ(products[1].location.srNode, "/dev/sr3");
  EXPECT_EQ(products[1].location.usbDevice, usb2);

  ProductIdentity identity;
  ASSERT_TRUE(all.FindProduct(&identity));
  const ProductLocation first = all.LocationFound();
  EXPECT_EQ(first.sgNode, "/dev/sg2");
  EXPECT_EQ(first.usbDevice, usb1);

  // The second, chosen by a character device with its sg node's number.
  tree_.Write(second + "/scsi_generic/sg5/dev", "1:3\n");  // /dev/null's
  SysfsProductLocator chosen(tree_.Root(), kScriptedCalls);
  std::string error;
  ASSERT_TRUE(chosen.ChooseDevice("/dev/null", &error)) << error;
  ASSERT_TRUE(chosen.FindProduct(&identity));
  const ProductLocation location = chosen.LocationFound();
  EXPECT_EQ(location.sgNode, "/dev/sg5");
  EXPECT_EQ(location.srNode, "/dev/sr3");
  EXPECT_EQ(location.usbDevice, usb2);
  ASSERT_EQ(chosen.FindProducts().size(), 1u);
  EXPECT_EQ(chosen.FindProducts()[0].location.sgNode, "/dev/sg5");
}

TEST_F(LocatorTest, NoProductMeansNoNodeAndNoTransport) {
  std::filesystem::remove_all(tree_.Abs("class"));
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  EXPECT_FALSE(locator.FindProduct(&identity));
  const ProductAccess access = locator.Open(RunMode::UpdateBuiltIn);
  EXPECT_TRUE(access.Usable()) << "without a product the run says so itself";
  EXPECT_EQ(access.transport, nullptr);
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
  const ProductAccess access = locator.Open(RunMode::Report);
  EXPECT_FALSE(access.Usable());
  EXPECT_EQ(access.unusableLine.rfind(c.lineStart, 0), 0u) << access.unusableLine;
  EXPECT_NE(access.unusableLine.find(c.mentions), std::string::npos) << access.unusableLine;
  EXPECT_EQ(access.unusableLine.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(access.unusableReason, access.unusableLine);
  EXPECT_EQ(access.transport, nullptr);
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
  const ProductAccess held = first.Open(RunMode::Report);
  ASSERT_NE(held.transport, nullptr) << held.unusableLine;
  const ProductAccess refused = second.Open(RunMode::Report);
  EXPECT_EQ(refused.transport, nullptr);
  EXPECT_EQ(refused.unusableLine,
            "/dev/sg2 is in use by another updater; let it finish, then run this one again.");
}

TEST_F(LocatorTest, TheTransportHoldsTheCheckedNodeAndItsLock) {
  NodeIsAFile();
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls);
  ProductIdentity identity;
  ASSERT_TRUE(locator.FindProduct(&identity));
  {
    ProductAccess access = locator.Open(RunMode::UpdateBuiltIn);
    ASSERT_NE(access.transport, nullptr) << access.unusableLine;
    EXPECT_EQ(g_opens, 1) << "the node is opened once, checked and locked";
    SysfsProductLocator other(tree_.Root(), kScriptedCalls);
    ASSERT_TRUE(other.FindProduct(&identity));
    EXPECT_FALSE(other.Open(RunMode::Report).Usable()) << "the lock stays with the transport";
  }
  SysfsProductLocator after(tree_.Root(), kScriptedCalls);
  ASSERT_TRUE(after.FindProduct(&identity));
  const ProductAccess again = after.Open(RunMode::Report);
  EXPECT_TRUE(again.Usable()) << "given back with the transport: " << again.unusableLine;
}

// A build that carries the generated test image refuses mode A before its
// node is opened; the other modes go on.
TEST_F(LocatorTest, ABuildWithTheTestImageRefusesModeAUnopened) {
  NodeIsAFile();
  SysfsProductLocator locator(tree_.Root(), kScriptedCalls, /*refusesBuiltInImage=*/true);
  ProductIdentity identity;
  ASSERT_TRUE(locator.FindProduct(&identity));
  const ProductAccess refused = locator.Open(RunMode::UpdateBuiltIn);
  EXPECT_EQ(refused.transport, nullptr);
  EXPECT_EQ(refused.unusableReason, "this build carries the generated test image, not firmware");
  EXPECT_NE(refused.unusableLine.find("-DTK930S_BUILTIN_IMAGE="), std::string::npos);
  EXPECT_EQ(g_opens, 0) << "the node is not opened";
  for (RunMode mode : {RunMode::Report, RunMode::UpdateFromFile}) {
    const ProductAccess access = locator.Open(mode);
    EXPECT_NE(access.transport, nullptr) << access.unusableLine;
  }
}

// The node is refused, closed and left unlocked when it is not the one
// sysfs gave: no character device, or a character device with another
// number than the entry's dev (the product unplugged and another device
// given the node, or the entry renumbered since). The run gets one line and
// no transport, so nothing is sent.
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
  const ProductAccess access = locator.Open(RunMode::UpdateBuiltIn);
  EXPECT_EQ(access.unusableLine,
            "/dev/sg2 is not the node of the product found in sysfs (no character device, or "
            "another device number); nothing was sent to it. Check the product's connection and "
            "run the updater again.");
  EXPECT_EQ(access.transport, nullptr);
  EXPECT_EQ(g_opens, 1) << "one open, refused";
  EXPECT_EQ(OpenDescriptors(), before) << "every refused open is closed again";
  const int other = open(g_nodeFile.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the refused node was never locked";
  close(other);
}

INSTANTIATE_TEST_SUITE_P(Opens, LocatorNodeMismatch, ::testing::ValuesIn(kMismatches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
