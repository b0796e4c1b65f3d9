// The product in sysfs: class/scsi_generic lists the sg nodes with their
// device numbers, each one's "device" link leads to its SCSI device (with
// its type, and its sr block device below it), and the directories above
// the SCSI device's real path lead to the USB device that carries it.
#include "devloc/linux/sysfs_product_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "devloc/product_ids.h"

namespace {

constexpr int kTypeCdRom = 5;
// Every attribute read here is a short line; anything longer is not one.
constexpr size_t kAttributeMax = 64;
constexpr size_t kNumberDigitsMax = 9;

// 1 to 9 decimal digits and nothing else, as a number.
std::optional<unsigned int> Decimal(const std::string& digits) {
  if (digits.empty() || digits.size() > kNumberDigitsMax) return std::nullopt;
  unsigned int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned int>(c - '0');
  }
  return value;
}

// The number after the prefix, when the name is the kernel's: the prefix
// and a decimal number without leading zeros ("sg0", "sg12"; not "sg01").
std::optional<unsigned int> NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::string digits = name.substr(prefix.size());
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  return Decimal(digits);
}

// A descriptor that is closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The names in an open directory, read straight from the kernel into a
// buffer on the stack (no allocation of a directory stream).
std::vector<std::string> EntriesOf(int directory) {
  std::vector<std::string> names;
  alignas(struct dirent64) char buffer[4096];
  for (;;) {
    const ssize_t length = getdents64(directory, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (entry->d_reclen == 0) return names;  // never from the kernel; no endless loop
      names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  return names;
}

std::vector<std::string> EntriesOf(const std::string& directory) {
  const Descriptor opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return {};
  return EntriesOf(opened.get());
}

// A file's content without its trailing white space, the file named
// relative to an open directory. Opened without blocking, so that a FIFO in
// a tree cannot stall the search.
std::optional<std::string> ReadAttribute(int directory, const std::string& name) {
  const int fd = openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  char buffer[kAttributeMax + 1];
  const ssize_t length = read(fd, buffer, sizeof buffer);
  if (length >= 0 && static_cast<size_t>(length) <= kAttributeMax) {
    text.emplace(buffer, static_cast<size_t>(length));
  }
  close(fd);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\t')) {
    text->pop_back();
  }
  return text;
}

bool IsRegularFile(int directory, const std::string& name) {
  struct stat info;
  return fstatat(directory, name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Four hexadecimal digits, in upper case.
std::optional<std::string> Hex4(const std::optional<std::string>& text) {
  if (!text || text->size() != 4) return std::nullopt;
  std::string upper = *text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!digit) return std::nullopt;
  }
  return upper;
}

// A device number as sysfs writes it in "dev": MAJOR:MINOR in decimal.
std::optional<dev_t> DeviceNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<unsigned int> major = Decimal(text->substr(0, colon));
  const std::optional<unsigned int> minor = Decimal(text->substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return makedev(*major, *minor);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The real path of an open descriptor: the name /proc gives it, which the
// kernel found in the one walk that opened it.
std::optional<std::string> PathOfDescriptor(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  const ssize_t length = readlink(link, name, sizeof name);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof name || name[0] != '/') {
    return std::nullopt;
  }
  std::string result(name, static_cast<size_t>(length));
  if (EndsWith(result, " (deleted)")) return std::nullopt;
  return result;
}

// realpath(3), which makes one readlink per component: the answer for a
// system without /proc, or a name that the kernel marks as deleted, and the
// cheaper way for a short path such as the sysfs root.
std::optional<std::string> RealPathByComponents(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// The real path the kernel resolves for `path` in one walk: the path opened
// with O_PATH (nothing of it is read, and a FIFO or a device is not opened)
// and the name /proc gives that descriptor.
std::optional<std::string> RealPath(const std::string& path) {
  const Descriptor opened(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!opened.valid()) return std::nullopt;
  if (std::optional<std::string> result = PathOfDescriptor(opened.get())) return result;
  return RealPathByComponents(path);
}

// The directory's path with a separator, for the test of what lies below it.
std::string Within(const std::string& realRoot) { return realRoot == "/" ? "/" : realRoot + "/"; }

// The nearest directory at or above the SCSI device and below the sysfs
// root that has idVendor and idProduct files: its real path, and the way
// up to it from the device's open directory ("", "../", "../../", ...).
// Each level is looked at relative to that directory, so the kernel walks
// a name or two per look rather than the whole path.
struct UsbDirectory {
  std::string path;
  std::string up;
};
std::optional<UsbDirectory> NearestUsbDevice(const std::string& realRoot, int device,
                                             const std::string& devicePath) {
  const std::string within = Within(realRoot);
  UsbDirectory found{devicePath, ""};
  while (found.path.size() > within.size()) {
    if (IsRegularFile(device, found.up + "idVendor") &&
        IsRegularFile(device, found.up + "idProduct")) {
      return found;
    }
    found.path.erase(found.path.rfind('/'));
    found.up += "../";
  }
  return std::nullopt;
}

// A CD-ROM sg node whose SCSI device lies within the sysfs root and whose
// nearest USB device has the product's ids.
struct Candidate {
  std::string sgName;
  unsigned int sgNumber = 0;
  std::string device;  // the SCSI device's real path
  dev_t number = 0;    // the sg node's device number
  std::string usb;     // the USB device's real path
  std::string revision;
  bool hasSr = false;
  unsigned int srNumber = 0;
};

// The class entry `name` as a candidate, when it is the product. Its device
// link is resolved once, by opening it, and everything else is read
// relative to that directory. The checks that turn most entries away come
// first, each as cheap as it can be: the SCSI type (a disk costs an open,
// a read and two closes), then for a CD-ROM its real path and the USB
// device's vendor id, the product id only when the vendor id is the
// product's, the sg node's number last. Every check applies to the product.
std::optional<Candidate> ProductCandidate(const std::string& realRoot, int classDirectory,
                                          const std::string& classPath, const std::string& name) {
  const std::optional<unsigned int> sgNumber = NumberAfter(name, "sg");
  if (!sgNumber) return std::nullopt;
  const std::string link = name + "/device";
  const Descriptor device(openat(classDirectory, link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!device.valid()) return std::nullopt;
  if (ReadAttribute(device.get(), "type") != std::to_string(kTypeCdRom)) return std::nullopt;
  std::optional<std::string> devicePath = PathOfDescriptor(device.get());
  if (!devicePath) devicePath = RealPathByComponents(classPath + "/" + link);
  const std::string within = Within(realRoot);
  if (!devicePath || devicePath->compare(0, within.size(), within) != 0) return std::nullopt;
  const std::optional<UsbDirectory> usb = NearestUsbDevice(realRoot, device.get(), *devicePath);
  if (!usb) return std::nullopt;
  if (Hex4(ReadAttribute(device.get(), usb->up + "idVendor")) != kProductVendorId) return std::nullopt;
  if (Hex4(ReadAttribute(device.get(), usb->up + "idProduct")) != kProductProductId) return std::nullopt;
  const std::optional<std::string> revision =
      Hex4(ReadAttribute(device.get(), usb->up + "bcdDevice"));
  if (!revision) return std::nullopt;
  const std::optional<dev_t> number = DeviceNumber(ReadAttribute(classDirectory, name + "/dev"));
  if (!number) return std::nullopt;
  Candidate candidate;
  candidate.sgName = name;
  candidate.sgNumber = *sgNumber;
  candidate.device = *devicePath;
  candidate.number = *number;
  candidate.usb = usb->path;
  candidate.revision = *revision;
  return candidate;
}

// The products in the order in which they are tried: by their sr nodes
// (device/block/sr<N>), then those without one by sg number. The sr nodes
// are listed only when there is more than one product to order.
std::vector<Candidate> ProductCandidates(const std::string& realRoot,
                                         const std::string& classPath) {
  std::vector<Candidate> candidates;
  const Descriptor classDirectory(open(classPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!classDirectory.valid()) return candidates;
  for (const std::string& name : EntriesOf(classDirectory.get())) {
    if (std::optional<Candidate> candidate =
            ProductCandidate(realRoot, classDirectory.get(), classPath, name)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  if (candidates.size() < 2) return candidates;
  for (Candidate& candidate : candidates) {
    for (const std::string& block : EntriesOf(candidate.device + "/block")) {
      const std::optional<unsigned int> srNumber = NumberAfter(block, "sr");
      if (!srNumber) continue;
      if (!candidate.hasSr || *srNumber < candidate.srNumber) candidate.srNumber = *srNumber;
      candidate.hasSr = true;
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.hasSr != b.hasSr) return a.hasSr;
    if (a.srNumber != b.srNumber) return a.srNumber < b.srNumber;
    return a.sgNumber < b.sgNumber;
  });
  return candidates;
}

// The product's sr block devices below its SCSI device (block/sr<N>): their
// real paths and the device numbers in their "dev".
void AddBlockDevices(const Candidate& candidate, SysfsProductEntry& entry) {
  const std::string blockDirectory = candidate.device + "/block";
  const Descriptor block(open(blockDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!block.valid()) return;
  for (const std::string& name : EntriesOf(block.get())) {
    if (!NumberAfter(name, "sr")) continue;
    entry.sysfsPaths.push_back(blockDirectory + "/" + name);
    if (const std::optional<dev_t> number = DeviceNumber(ReadAttribute(block.get(), name + "/dev"))) {
      entry.blockDevices.push_back(*number);
    }
  }
}

// A candidate as an entry; the sg class entry's real path and the sr block
// devices, which only a chosen device may name, are looked up only when
// asked for.
SysfsProductEntry EntryOf(const Candidate& candidate, const std::string& classDirectory,
                          bool withClassEntries) {
  SysfsProductEntry entry{{"/dev/" + candidate.sgName, kProductVendorId, kProductProductId,
                           candidate.revision, candidate.number},
                          {candidate.device, candidate.usb},
                          {}};
  if (withClassEntries) {
    if (const std::optional<std::string> classEntry =
            RealPath(classDirectory + "/" + candidate.sgName)) {
      entry.sysfsPaths.push_back(*classEntry);
    }
    AddBlockDevices(candidate, entry);
  }
  return entry;
}

// The products in the order of the candidates, at most `most` of them.
std::vector<SysfsProductEntry> Products(const std::string& sysfsRoot, std::size_t most,
                                        bool withClassEntries) {
  std::vector<SysfsProductEntry> products;
  const std::optional<std::string> realRoot = RealPathByComponents(sysfsRoot);
  if (!realRoot) return products;
  const std::string classDirectory = *realRoot + "/class/scsi_generic";
  for (const Candidate& candidate : ProductCandidates(*realRoot, classDirectory)) {
    products.push_back(EntryOf(candidate, classDirectory, withClassEntries));
    if (products.size() == most) break;
  }
  return products;
}

// The class entry of the sg node whose device number is `number`, by the
// "dev" of each entry alone, then that entry when it is a product: one read
// for each other node rather than the whole of every product's checks.
std::optional<SysfsProductEntry> ProductOfSgDevice(const std::string& sysfsRoot, dev_t number) {
  const std::optional<std::string> realRoot = RealPathByComponents(sysfsRoot);
  if (!realRoot) return std::nullopt;
  const std::string classPath = *realRoot + "/class/scsi_generic";
  const Descriptor classDirectory(open(classPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!classDirectory.valid()) return std::nullopt;
  for (const std::string& name : EntriesOf(classDirectory.get())) {
    if (!NumberAfter(name, "sg")) continue;
    if (DeviceNumber(ReadAttribute(classDirectory.get(), name + "/dev")) != number) continue;
    const std::optional<Candidate> candidate =
        ProductCandidate(*realRoot, classDirectory.get(), classPath, name);
    if (!candidate) return std::nullopt;
    return EntryOf(*candidate, classPath, true);
  }
  return std::nullopt;
}

}  // namespace

std::vector<SysfsProductEntry> FindProductsInSysfs(const std::string& sysfsRoot) {
  return Products(sysfsRoot, SIZE_MAX, true);
}

std::optional<SysfsProduct> FindProductInSysfs(const std::string& sysfsRoot) {
  const std::vector<SysfsProductEntry> products = Products(sysfsRoot, 1, false);
  if (products.empty()) return std::nullopt;
  return products.front().product;
}

std::optional<SysfsProduct> FindChosenProductInSysfs(const std::string& chosen,
                                                     const std::string& sysfsRoot) {
  struct stat status;
  const bool found = stat(chosen.c_str(), &status) == 0;
  const bool isNode = found && S_ISCHR(status.st_mode);
  const bool isBlockNode = found && S_ISBLK(status.st_mode);
  const std::optional<std::string> realChosen =
      isNode || isBlockNode ? std::nullopt : RealPath(chosen);
  if (isNode) {
    const std::optional<SysfsProductEntry> entry = ProductOfSgDevice(sysfsRoot, status.st_rdev);
    if (!entry) return std::nullopt;
    return entry->product;
  }
  for (const SysfsProductEntry& entry : FindProductsInSysfs(sysfsRoot)) {
    if (isBlockNode && std::find(entry.blockDevices.begin(), entry.blockDevices.end(),
                                 status.st_rdev) != entry.blockDevices.end()) {
      return entry.product;
    }
    if (realChosen && std::find(entry.sysfsPaths.begin(), entry.sysfsPaths.end(), *realChosen) !=
                          entry.sysfsPaths.end()) {
      return entry.product;
    }
  }
  return std::nullopt;
}

std::optional<SysfsProductEntry> FindProductEntryInSysfs(const SysfsProduct& product,
                                                         const std::string& sysfsRoot) {
  return ProductOfSgDevice(sysfsRoot, product.device);
}
