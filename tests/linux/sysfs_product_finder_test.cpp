// FindProductInSysfs over fake sysfs trees laid out as the kernel lays them
// out (relative symlinks from class/scsi_generic into devices/, the SCSI
// device's type and block/sr<N> below it, USB devices with their id files),
// built in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devloc/linux/sysfs_product_finder.h"
#include "tests/support/fake_sysfs.h"

namespace {

namespace fs = std::filesystem;

using tk930s_test::FakeSysfs;

// The product at /dev/sg<N>, whose entry gives the device number 21:N.
SysfsProduct Product(const std::string& sgPath, const std::string& revision = "0100") {
  const unsigned int number = static_cast<unsigned int>(std::stoul(sgPath.substr(7)));
  return SysfsProduct{sgPath, "3A7C", "01D6", revision, makedev(21, number)};
}

// The product's tree with the dev of its entry sg0 as given ("" leaves it out).
void ProductWithDev(FakeSysfs& t, const std::string& dev) {
  const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "5\n", 0);
  const std::string file = device + "/scsi_generic/sg0/dev";
  fs::remove(t.Abs(file));
  if (!dev.empty()) t.Write(file, dev);
}

struct TreeCase {
  const char* name;
  std::function<void(FakeSysfs&)> build;
  std::optional<SysfsProduct> expected;
};

const std::string kCdRom = "5\n";

const TreeCase kTreeCases[] = {
    {"NoClassDirectory", [](FakeSysfs& t) { t.Write("devices/.keep", ""); }, std::nullopt},
    {"NoSgDevices", [](FakeSysfs& t) { fs::create_directories(t.Abs("class/scsi_generic")); },
     std::nullopt},
    {"TheProduct",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "1a0b\n"), 1, kCdRom, 0); },
     Product("/dev/sg1", "1A0B")},
    {"IdsInUpperCase",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3A7C\n", "01D6\n"), 0, kCdRom, 0); },
     Product("/dev/sg0")},
    {"ProductWithoutTrailingNewlines",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c", "01d6", "0100"), 0, kCdRom, 0); },
     Product("/dev/sg0")},
    {"DiskBehindTheProductIds",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "0\n"); }, std::nullopt},
    {"CdRomBehindAnotherUsbDevice",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "0bda\n", "9210\n"), 0, kCdRom, 0); }, std::nullopt},
    {"SameVendorOtherProduct",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d7\n"), 0, kCdRom, 0); }, std::nullopt},
    // The nearest USB device decides: a product-id hub above another device
    // does not make that device the product.
    {"ProductIdsOnlyOnAHubAbove",
     [](FakeSysfs& t) {
       t.UsbOnPort(1, "3a7c\n", "01d6\n");
       t.Scsi(t.Usb("usb2/2-1/2-1.3", "0bda\n", "9210\n"), 0, kCdRom, 0);
     },
     std::nullopt},
    {"ProductBehindAHub",
     [](FakeSysfs& t) {
       t.UsbOnPort(1, "05e3\n", "0610\n");
       t.Scsi(t.Usb("usb2/2-1/2-1.3", "3a7c\n", "01d6\n", "0102\n"), 4, kCdRom, 1);
     },
     Product("/dev/sg4", "0102")},
    {"OtherCdRomFirstThenTheProduct",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "0bda\n", "9210\n"), 0, kCdRom, 0);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n"), 1, kCdRom, 1);
     },
     Product("/dev/sg1")},
    // Two products: the sr order decides, by number, not the sg order.
    {"TwoProductsFirstBySrNode",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "0001\n"), 1, kCdRom, 2);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n", "0002\n"), 3, kCdRom, 0);
     },
     Product("/dev/sg3", "0002")},
    {"SrNumbersInNumericOrder",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "0010\n"), 0, kCdRom, 10);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n", "0009\n"), 5, kCdRom, 9);
     },
     Product("/dev/sg5", "0009")},
    {"WithoutSrNodeAfterThoseWithOne",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "0001\n"), 0, kCdRom);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n", "0002\n"), 2, kCdRom, 1);
     },
     Product("/dev/sg2", "0002")},
    {"WithoutSrNodeStillFound",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 2, kCdRom); },
     Product("/dev/sg2")},
    {"TypeMissing", [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "", 0); },
     std::nullopt},
    {"TypeGarbage", [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "5x\n", 0); },
     std::nullopt},
    {"TypeOverlong",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "5" + std::string(100, ' ') + "\n", 0);
     },
     std::nullopt},
    {"TypeIsADirectory",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "", 0);
       fs::create_directories(t.Abs(device + "/type"));
     },
     std::nullopt},
    // A FIFO where a file belongs neither blocks the search nor counts.
    {"TypeIsAFifo",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, "", 0);
       ASSERT_EQ(mkfifo(t.Abs(device + "/type").c_str(), 0600), 0);
     },
     std::nullopt},
    // Without its idProduct file the product's directory is no USB device;
    // the nearest one is then the root hub.
    {"IdProductMissing", [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", ""), 0, kCdRom, 0); },
     std::nullopt},
    {"IdVendorTooShort",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7\n", "01d6\n"), 0, kCdRom, 0); }, std::nullopt},
    {"IdVendorWithPrefix",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "0x3a7c\n", "01d6\n"), 0, kCdRom, 0); },
     std::nullopt},
    {"IdProductNotHex",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01g6\n"), 0, kCdRom, 0); }, std::nullopt},
    {"BcdDeviceMissing",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", ""), 0, kCdRom, 0); },
     std::nullopt},
    {"BcdDeviceGarbage",
     [](FakeSysfs& t) { t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "1.00\n"), 0, kCdRom, 0); },
     std::nullopt},
    {"MalformedProductThenAGoodOne",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "01\n"), 0, kCdRom, 0);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n", "0200\n"), 1, kCdRom, 1);
     },
     Product("/dev/sg1", "0200")},
    {"NamesOtherThanSgN",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, kCdRom, 0);
       t.Link("class/scsi_generic/sgx", device + "/scsi_generic/sg0");
       t.Link("class/scsi_generic/sg1a", device + "/scsi_generic/sg0");
       t.Link("class/scsi_generic/sg", device + "/scsi_generic/sg0");
       t.Link("class/scsi_generic/sg99999999999", device + "/scsi_generic/sg0");
       fs::remove(t.Abs("class/scsi_generic/sg0"));
     },
     std::nullopt},
    // Only the kernel's own names count: a number with a leading zero would
    // name another node ("sg01" is no /dev/sg01 the kernel made).
    {"NamesWithLeadingZeros",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 1, kCdRom, 0);
       t.Link("class/scsi_generic/sg01", device + "/scsi_generic/sg1");
       t.Link("class/scsi_generic/sg001", device + "/scsi_generic/sg1");
       t.Link("class/scsi_generic/sg00", device + "/scsi_generic/sg1");
       fs::remove(t.Abs("class/scsi_generic/sg1"));
     },
     std::nullopt},
    {"LeadingZeroBesideTheKernelsName",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "0001\n"), 1, kCdRom, 0);
       t.Link("class/scsi_generic/sg01", device + "/scsi_generic/sg1");
     },
     Product("/dev/sg1", "0001")},
    {"SgTenAfterSgTwo",
     [](FakeSysfs& t) {
       t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n", "0010\n"), 10, kCdRom);
       t.Scsi(t.UsbOnPort(2, "3a7c\n", "01d6\n", "0002\n"), 2, kCdRom);
     },
     Product("/dev/sg2", "0002")},
    // The entry's dev is what the opened node is checked against: without a
    // readable one the node cannot be checked, and it is not the product.
    {"DevMissing", [](FakeSysfs& t) { ProductWithDev(t, ""); }, std::nullopt},
    {"DevWithoutColon", [](FakeSysfs& t) { ProductWithDev(t, "21\n"); }, std::nullopt},
    {"DevMinorMissing", [](FakeSysfs& t) { ProductWithDev(t, "21:\n"); }, std::nullopt},
    {"DevMajorMissing", [](FakeSysfs& t) { ProductWithDev(t, ":0\n"); }, std::nullopt},
    {"DevThreeParts", [](FakeSysfs& t) { ProductWithDev(t, "21:0:0\n"); }, std::nullopt},
    {"DevNotDecimal", [](FakeSysfs& t) { ProductWithDev(t, "0x15:0\n"); }, std::nullopt},
    {"DevNegative", [](FakeSysfs& t) { ProductWithDev(t, "21:-1\n"); }, std::nullopt},
    {"DevTooLong", [](FakeSysfs& t) { ProductWithDev(t, "21:" + std::string(70, '1') + "\n"); },
     std::nullopt},
    {"DevAsTheKernelWritesIt",
     [](FakeSysfs& t) { ProductWithDev(t, "21:0\n"); }, Product("/dev/sg0")},
    {"DevOfAnotherNumber",
     [](FakeSysfs& t) { ProductWithDev(t, "21:7\n"); },
     SysfsProduct{"/dev/sg0", "3A7C", "01D6", "0100", makedev(21, 7)}},
    {"DeviceLinkMissing",
     [](FakeSysfs& t) {
       const std::string device = t.Scsi(t.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, kCdRom, 0);
       fs::remove(t.Abs(device + "/scsi_generic/sg0/device"));
     },
     std::nullopt},
    // Links that loop skip that device, and the search goes on.
    {"SymlinkLoops",
     [](FakeSysfs& t) {
       t.Link("class/scsi_generic/sg0", "class/scsi_generic/sg0");
       t.Link("loop/a", "loop/b");
       t.Link("loop/b", "loop/a");
       t.Link("class/scsi_generic/sg1", "loop/a");
       t.Scsi(t.UsbOnPort(3, "3a7c\n", "01d6\n"), 2, kCdRom, 5);
       fs::create_directories(t.Abs("devices/looped/scsi_generic/sg3"));
       t.Write("devices/looped/type", kCdRom);
       t.Link("devices/looped/scsi_generic/sg3/device", "devices/looped/scsi_generic/sg3/device");
       t.Link("class/scsi_generic/sg3", "devices/looped/scsi_generic/sg3");
     },
     Product("/dev/sg2")},
};

class SysfsTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(SysfsTree, FindsTheFirstProduct) {
  const TreeCase& c = GetParam();
  FakeSysfs tree;
  ASSERT_FALSE(tree.Root().empty());
  c.build(tree);
  const std::optional<SysfsProduct> found = FindProductInSysfs(tree.Root());
  ASSERT_EQ(found.has_value(), c.expected.has_value())
      << (found ? "found " + found->sgPath : "found nothing");
  if (!found) return;
  EXPECT_EQ(found->sgPath, c.expected->sgPath);
  EXPECT_EQ(found->vendorId, c.expected->vendorId);
  EXPECT_EQ(found->productId, c.expected->productId);
  EXPECT_EQ(found->revision, c.expected->revision);
  EXPECT_EQ(major(found->device), major(c.expected->device));
  EXPECT_EQ(minor(found->device), minor(c.expected->device));
}

INSTANTIATE_TEST_SUITE_P(Trees, SysfsTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SysfsRoot, MissingRootFindsNothing) {
  FakeSysfs tree;
  EXPECT_FALSE(FindProductInSysfs(tree.Root() + "/absent").has_value());
}

// A device link that leaves the sysfs root is not followed to what lies
// outside, even when that has the product's ids.
TEST(SysfsRoot, DeviceOutsideTheRootIsNotTheProduct) {
  FakeSysfs tree;
  FakeSysfs outside;
  const std::string device = outside.Scsi(outside.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, kCdRom, 0);
  fs::create_directories(tree.Abs("class/scsi_generic/sg0"));
  tree.Write("class/scsi_generic/sg0/dev", "21:0\n");
  fs::create_symlink(outside.Abs(device), tree.Abs("class/scsi_generic/sg0/device"));
  EXPECT_TRUE(FindProductInSysfs(outside.Root()).has_value()) << "the outside tree has it";
  EXPECT_FALSE(FindProductInSysfs(tree.Root()).has_value());
}

TEST(SysfsRoot, RootGivenThroughASymlink) {
  FakeSysfs tree;
  tree.Scsi(tree.UsbOnPort(1, "3a7c\n", "01d6\n"), 0, kCdRom, 0);
  FakeSysfs other;
  const fs::path link = other.Abs("sys");
  fs::create_symlink(tree.Root(), link);
  const std::optional<SysfsProduct> found = FindProductInSysfs(link.string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sgPath, "/dev/sg0");
}

}  // namespace

// A listing that takes the kernel several reads of the directory (each read
// returns some 128 such names): every product in it is found, in the order
// of their sr nodes, which here runs against the sg numbers.
TEST(SysfsRoot, EveryProductOfALongListing) {
  constexpr int kProducts = 160;
  FakeSysfs tree;
  for (int n = 0; n < kProducts; ++n) {
    tree.Scsi(tree.UsbOnPort(n + 1, "3a7c\n", "01d6\n"), n, kCdRom, kProducts - 1 - n);
  }
  const std::vector<SysfsProductEntry> products = FindProductsInSysfs(tree.Root());
  ASSERT_EQ(products.size(), static_cast<size_t>(kProducts));
  for (int i = 0; i < kProducts; ++i) {
    EXPECT_EQ(products[static_cast<size_t>(i)].product.sgPath,
              "/dev/sg" + std::to_string(kProducts - 1 - i));
  }
}
