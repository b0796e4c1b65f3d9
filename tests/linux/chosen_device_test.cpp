// The product that --device names on Linux, found in a fake sysfs tree, and
// the Linux program run with options on a machine without the product: the
// no-product status, its JSON report and its one line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "devloc/linux/sysfs_product_finder.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tk930s_test::FakeSysfs;

// A block device node in the tree's directory (made with mknod, which needs
// CAP_MKNOD), or else one of this machine's.
std::string BlockNode(FakeSysfs& t) {
  const std::string made = t.Root() + "/sr-node";
  if (mknod(made.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) return made;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev")) {
    struct stat status;
    if (stat(entry.path().c_str(), &status) == 0 && S_ISBLK(status.st_mode)) return entry.path();
  }
  ADD_FAILURE() << "no block device node to choose";
  return made;
}

// "MAJOR:MINOR\n" of a node, as sysfs writes it in dev.
std::string DeviceNumberText(const std::string& node) {
  struct stat status {};
  EXPECT_EQ(stat(node.c_str(), &status), 0) << node;
  return std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) + "\n";
}

struct ChoiceCase {
  const char* name;
  // The path to choose, from the tree's SCSI devices of the two products
  // (below the root) and the root.
  std::function<std::string(FakeSysfs&, const std::string& first, const std::string& second)> path;
  std::optional<std::string> expected;  // the sg node found
};

// Two products on ports 1 and 2 (sg0 and sg1), and another CD-ROM drive on
// port 3 (sg2) whose ids are not the product's.
TEST(ChosenProductInSysfs, FindsTheProductThatThePathNames) {
  const ChoiceCase cases[] = {
      {"SecondClassEntry",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/scsi_generic/sg1"; }, "/dev/sg1"},
      {"FirstClassEntry",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/scsi_generic/sg0"; }, "/dev/sg0"},
      {"SecondScsiDevice", [](FakeSysfs& t, auto&, auto& second) { return t.Abs(second).string(); },
       "/dev/sg1"},
      {"SecondScsiDeviceThroughItsLink",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/scsi_generic/sg1/device"; },
       "/dev/sg1"},
      {"SecondUsbDevice",
       [](FakeSysfs& t, auto&, auto&) {
         return t.Abs(std::string(tk930s_test::kController) + "/usb2/2-2").string();
       },
       "/dev/sg1"},
      // The node: a character device with the device number of sg1's entry.
      {"NodeByItsDeviceNumber",
       [](FakeSysfs& t, auto&, auto& second) {
         t.Write(second + "/scsi_generic/sg1/dev", "1:3\n");  // /dev/null's
         return std::string("/dev/null");
       },
       "/dev/sg1"},
      {"NodeOfNoProduct", [](FakeSysfs&, auto&, auto&) { return std::string("/dev/null"); },
       std::nullopt},
      // The sr block device of the second product, as /sys/block and
      // /sys/class/block list it, and below its SCSI device.
      {"SecondBlockDevice",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/block/sr1"; }, "/dev/sg1"},
      {"SecondBlockClassEntry",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/block/sr1"; }, "/dev/sg1"},
      {"FirstBlockDeviceBelowItsScsiDevice",
       [](FakeSysfs& t, auto& first, auto&) { return t.Abs(first + "/block/sr0").string(); },
       "/dev/sg0"},
      {"OtherCdRomsBlockDevice",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/block/sr2"; }, std::nullopt},
      // The block node (/dev/sr1): a block device with the device number of
      // sg1's sr node.
      {"BlockNodeByItsDeviceNumber",
       [](FakeSysfs& t, auto&, auto& second) {
         const std::string node = BlockNode(t);
         t.Write(second + "/block/sr1/dev", DeviceNumberText(node));
         return node;
       },
       "/dev/sg1"},
      {"BlockNodeOfNoProduct", [](FakeSysfs& t, auto&, auto&) { return BlockNode(t); },
       std::nullopt},
      {"BlockNodeOfTheOtherCdRom",
       [](FakeSysfs& t, auto&, auto&) {
         const std::string node = BlockNode(t);
         t.Write("block/sr2/dev", DeviceNumberText(node));
         return node;
       },
       std::nullopt},
      {"OtherCdRom",
       [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/scsi_generic/sg2"; },
       std::nullopt},
      {"TheRoot", [](FakeSysfs& t, auto&, auto&) { return t.Root(); }, std::nullopt},
      {"AboveTheScsiDevice",
       [](FakeSysfs& t, auto&, auto& second) { return t.Abs(second).parent_path().string(); },
       std::nullopt},
      {"Missing", [](FakeSysfs& t, auto&, auto&) { return t.Root() + "/class/scsi_generic/sg9"; },
       std::nullopt},
      {"Empty", [](FakeSysfs&, auto&, auto&) { return std::string(); }, std::nullopt},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSysfs t;
    const std::string first = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "5\n", 0);
    const std::string second = t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n"), 1, "5\n", 1);
    (void)t.Scsi(t.UsbOnPort(3, "1234\n", "5678\n"), 2, "5\n", 2);
    const std::string path = c.path(t, first, second);
    const std::optional<SysfsProduct> found = FindChosenProductInSysfs(path, t.Root());
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << path;
    if (found) {
      EXPECT_EQ(found->sgPath, *c.expected);
    }
    // Without a choice the first is taken, as before.
    ASSERT_TRUE(FindProductInSysfs(t.Root()));
    EXPECT_EQ(FindProductInSysfs(t.Root())->sgPath, "/dev/sg0");
  }
}

struct OptionRunCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool json;
  std::string errStart;  // standard error begins with it
};

std::string NoProductNoticeText() {
  return "このプログラムで利用可能なドライブがありません。\n";
}

// No product on this machine: with options the status says so, and no
// question is asked.
TEST(RealProgramWithOptions, NoProductEndsWithItsStatus) {
  if (FindProductInSysfs("/sys")) GTEST_SKIP() << "a product is attached to this machine";
  const char kNotFound[] = "Applicable products could not be found.\n";
  const OptionRunCase cases[] = {
      {"Unattended", {"--yes", "B"}, 3, false, ""},
      {"Json", {"--yes", "--json", "A"}, 3, true,
       "Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n"},
      {"ChosenNodeIsNotTheProduct", {"--json", "--device", "/dev/null", "B"}, 3, true,
       "tk930s-updater: device \"/dev/null\" is not the product\n"},
      {"ChosenPathIsMissing", {"--device=/no/such/sg9", "B"}, 3, false,
       "tk930s-updater: device \"/no/such/sg9\" is not the product\n"},
      {"EmptyDevice", {"--device=", "B"}, 2, false,
       "tk930s-updater: option '--device' takes a path, not ''\nUsage: tk930s-updater [options] "
       "[A|B|C [image file]]\n"},
      {"DriveIsWindowsOnly", {"--drive", "E:", "B"}, 2, false,
       "tk930s-updater: unknown option '--drive'\n"},
  };
  for (const OptionRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    tk930s_test::TempDir dir;
    tk930s_test::ProcessOptions options;
    options.args = c.args;
    // The notice below is the Japanese one, whatever the test's own locale.
    options.env = {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "ja_JP.UTF-8"}};
    options.workingDirectory = dir.Path();
    options.input = "y\n";
    options.timeoutSeconds = 10;
    const tk930s_test::ProcessResult run =
        tk930s_test::RunProcess(TK930S_LINUX_UPDATER_PATH, options);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("[OK]"), std::string::npos) << "no notice waited for an answer";
    if (c.json) {
      const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
      ASSERT_FALSE(report.is_discarded()) << run.out;
      EXPECT_EQ(report["outcome"], "no-product");
      EXPECT_EQ(report["exitStatus"], 3);
      EXPECT_TRUE(report["product"].is_null());
    } else if (c.status == 3 && c.errStart.empty()) {
      EXPECT_EQ(run.out, kNotFound);
      EXPECT_EQ(run.err, NoProductNoticeText());
    }
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "nothing written where it ran";
  }
}

}  // namespace
