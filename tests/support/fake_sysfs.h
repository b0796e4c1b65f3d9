// A fake sysfs tree in a temporary directory, laid out as the kernel lays
// it out: relative symlinks from class/scsi_generic into devices/, each sg
// node's dev, the SCSI device's type and block/sr<N> below it (linked from
// block/ and class/block/), USB devices
// with their id files.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace tk930s_test {

// A USB port path below the fake root, e.g. "usb2/2-1".
constexpr char kController[] = "devices/pci0000:00/0000:00:14.0";
// The sg driver's character-device major number.
constexpr unsigned int kSgMajor = 21;
// The sr driver's block-device major number.
constexpr unsigned int kSrMajor = 11;

class FakeSysfs {
 public:
  const std::string& Root() const { return dir_.Path(); }

  // A USB device directory with the id files given; an empty text leaves
  // that file out. Returns its path below the root.
  std::string Usb(const std::string& port, const std::string& vendor, const std::string& product,
                  const std::string& bcd = "0100\n") {
    const std::string path = std::string(kController) + "/" + port;
    std::filesystem::create_directories(Abs(path));
    if (!vendor.empty()) dir_.Write(path + "/idVendor", vendor);
    if (!product.empty()) dir_.Write(path + "/idProduct", product);
    if (!bcd.empty()) dir_.Write(path + "/bcdDevice", bcd);
    return path;
  }

  // The root hub usb2 and one device on its port 1 with the given ids.
  std::string UsbOnPort(int port, const std::string& vendor, const std::string& product,
                        const std::string& bcd = "0100\n") {
    Usb("usb2", "1d6b\n", "0003\n", "0601\n");
    return Usb("usb2/2-" + std::to_string(port), vendor, product, bcd);
  }

  // A SCSI device behind a USB device (through its interface 1.0 and a
  // host), with its sg node and, when srNumber >= 0, its sr node. Returns
  // the SCSI device's path below the root. The sg node's dev is the sg
  // driver's major 21 and the sg number, as the kernel numbers them.
  std::string Scsi(const std::string& usbDevice, int sgNumber, const std::string& type,
                   int srNumber = -1) {
    const std::string host = std::to_string(sgNumber + 6);
    const std::string name = host + ":0:0:0";
    const std::string device = usbDevice + "/" + std::filesystem::path(usbDevice).filename().string() +
                               ":1.0/host" + host + "/target" + host + ":0:0/" + name;
    std::filesystem::create_directories(Abs(device));
    if (!type.empty()) dir_.Write(device + "/type", type);
    if (srNumber >= 0) {
      // The sr node, under the SCSI device and linked from block/ and
      // class/block/, with the sr driver's major 11.
      const std::string sr = "sr" + std::to_string(srNumber);
      std::filesystem::create_directories(Abs(device + "/block/" + sr));
      dir_.Write(device + "/block/" + sr + "/dev", std::to_string(kSrMajor) + ":" + std::to_string(srNumber) + "\n");
      Link("block/" + sr, device + "/block/" + sr);
      Link("class/block/" + sr, device + "/block/" + sr);
    }
    const std::string sg = "sg" + std::to_string(sgNumber);
    const std::string node = device + "/scsi_generic/" + sg;
    std::filesystem::create_directories(Abs(node));
    dir_.Write(node + "/dev", std::to_string(kSgMajor) + ":" + std::to_string(sgNumber) + "\n");
    Link(node + "/device", device);
    Link("class/scsi_generic/" + sg, node);
    return device;
  }

  // A relative symlink at `at` (below the root) to `target` (below the root).
  void Link(const std::string& at, const std::string& target) {
    std::filesystem::create_directories(Abs(at).parent_path());
    std::filesystem::create_symlink(std::filesystem::path(target).lexically_relative(std::filesystem::path(at).parent_path()), Abs(at));
  }
  void Write(const std::string& at, const std::string& content) { dir_.Write(at, content); }
  std::filesystem::path Abs(const std::string& below) const { return std::filesystem::path(Root()) / below; }

 private:
  TempDir dir_;
};

}  // namespace tk930s_test
