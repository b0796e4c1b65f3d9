// The product in sysfs: class/scsi_generic lists the sg nodes with their
// device numbers, each one's "device" link leads to its SCSI device (with
// its type, and its sr block device below it), and the directories above
// the SCSI device's real path lead to the USB device that carries it.
#include "devloc/SysfsProductFinder_Linux.h"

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
#include <vector>

#include "devloc/ProductIds.h"

namespace {

constexpr int kTypeCdRom = 5;
// Every attribute read here is a short line; anything longer is not one.
constexpr size_t kAttributeMax = 64;
constexpr size_t kNumberDigitsMax = 9;

struct Candidate {
  std::string sgName;
  unsigned int sgNumber = 0;
  std::string device;  // the SCSI device's real path
  dev_t number = 0;    // the sg node's device number
  bool hasSr = false;
  unsigned int srNumber = 0;
};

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

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// A file's content without its trailing white space. Opened without
// blocking, so that a FIFO in a tree cannot stall the search.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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

// The real path the kernel resolves for `path` in one walk: the path opened
// with O_PATH (nothing of it is read, and a FIFO or a device is not opened)
// and the name /proc gives that descriptor. realpath(3) gives the same
// answer with one readlink per component; it stays for a system without
// /proc, or a name that the kernel marks as deleted.
std::optional<std::string> RealPath(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[PATH_MAX];
  const ssize_t length = readlink(link, name, sizeof name);
  close(fd);
  if (length > 0 && static_cast<size_t>(length) < sizeof name && name[0] == '/') {
    std::string result(name, static_cast<size_t>(length));
    if (!EndsWith(result, " (deleted)")) return result;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// The directory's path with a separator, for the test of what lies below it.
std::string Within(const std::string& realRoot) { return realRoot == "/" ? "/" : realRoot + "/"; }

// The nearest directory at or above the SCSI device's real path, and below
// the sysfs root, that has idVendor and idProduct files.
std::optional<std::string> NearestUsbDevice(const std::string& realRoot,
                                            const std::string& device) {
  const std::string within = Within(realRoot);
  std::string directory = device;
  while (directory.size() > within.size()) {
    if (IsRegularFile(directory + "/idVendor") && IsRegularFile(directory + "/idProduct")) {
      return directory;
    }
    directory.erase(directory.rfind('/'));
  }
  return std::nullopt;
}

// The CD-ROM sg nodes whose SCSI device lies within the sysfs root, in the
// order in which they are tried. Each entry's device link is resolved once;
// its type and block devices are read below the path found.
std::vector<Candidate> CdRomCandidates(const std::string& realRoot,
                                       const std::string& classDirectory) {
  const std::string within = Within(realRoot);
  std::vector<Candidate> candidates;
  for (const std::string& name : EntriesOf(classDirectory)) {
    const std::optional<unsigned int> sgNumber = NumberAfter(name, "sg");
    if (!sgNumber) continue;
    const std::string entry = classDirectory + "/" + name;
    const std::optional<std::string> device = RealPath(entry + "/device");
    if (!device || device->compare(0, within.size(), within) != 0) continue;
    if (ReadAttribute(*device + "/type") != std::to_string(kTypeCdRom)) continue;
    const std::optional<dev_t> number = DeviceNumber(ReadAttribute(entry + "/dev"));
    if (!number) continue;
    Candidate candidate;
    candidate.sgName = name;
    candidate.sgNumber = *sgNumber;
    candidate.device = *device;
    candidate.number = *number;
    for (const std::string& block : EntriesOf(*device + "/block")) {
      const std::optional<unsigned int> srNumber = NumberAfter(block, "sr");
      if (!srNumber) continue;
      if (!candidate.hasSr || *srNumber < candidate.srNumber) candidate.srNumber = *srNumber;
      candidate.hasSr = true;
    }
    candidates.push_back(candidate);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.hasSr != b.hasSr) return a.hasSr;
    if (a.srNumber != b.srNumber) return a.srNumber < b.srNumber;
    return a.sgNumber < b.sgNumber;
  });
  return candidates;
}

// The products in the order of the candidates, at most `most` of them.
// The sg class entry's real path, which only a chosen device may name, is
// resolved only when asked for.
std::vector<SysfsProductEntry> Products(const std::string& sysfsRoot, std::size_t most,
                                        bool withClassEntries) {
  std::vector<SysfsProductEntry> products;
  const std::optional<std::string> realRoot = RealPath(sysfsRoot);
  if (!realRoot) return products;
  const std::string classDirectory = *realRoot + "/class/scsi_generic";
  for (const Candidate& candidate : CdRomCandidates(*realRoot, classDirectory)) {
    const std::optional<std::string> usb = NearestUsbDevice(*realRoot, candidate.device);
    if (!usb) continue;
    const std::optional<std::string> vendorId = Hex4(ReadAttribute(*usb + "/idVendor"));
    const std::optional<std::string> productId = Hex4(ReadAttribute(*usb + "/idProduct"));
    if (vendorId != kProductVendorId || productId != kProductProductId) continue;
    const std::optional<std::string> revision = Hex4(ReadAttribute(*usb + "/bcdDevice"));
    if (!revision) continue;
    SysfsProductEntry entry{
        {"/dev/" + candidate.sgName, *vendorId, *productId, *revision, candidate.number},
        {candidate.device, *usb}};
    if (withClassEntries) {
      if (const std::optional<std::string> classEntry =
              RealPath(classDirectory + "/" + candidate.sgName)) {
        entry.sysfsPaths.push_back(*classEntry);
      }
    }
    products.push_back(entry);
    if (products.size() == most) break;
  }
  return products;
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
  const bool isNode = stat(chosen.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
  const std::optional<std::string> realChosen = isNode ? std::nullopt : RealPath(chosen);
  for (const SysfsProductEntry& entry : FindProductsInSysfs(sysfsRoot)) {
    if (isNode && status.st_rdev == entry.product.device) return entry.product;
    if (realChosen && std::find(entry.sysfsPaths.begin(), entry.sysfsPaths.end(), *realChosen) !=
                          entry.sysfsPaths.end()) {
      return entry.product;
    }
  }
  return std::nullopt;
}
