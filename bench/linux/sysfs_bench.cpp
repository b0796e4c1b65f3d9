// The sysfs finder against a bare walk of the class directory: a tree laid
// out as the kernel lays out sysfs, with N sg nodes behind USB devices,
// half of them disks and half CD-ROMs of another maker, the product the
// last; then, in interleaved rounds, FindProductInSysfs over it and a bare
// walk of class/scsi_generic (getdents64 and one fstatat per entry, as
// little as any search must do), in the same process.
//
//   tk930s-sysfs-bench [--rounds=N] [--sizes=1000,10000] [--data=FILE]
//
// Prints one line per size (the medians of the rounds) and last
// "sysfs finder/bare walk at 10k: R" for the largest size; --data writes
// "nodes finder_ms bare_ms" lines for a plot. Exits 1 when the finder does
// not find the product, 2 for a usage error.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devloc/linux/sysfs_product_finder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kController[] = "devices/pci0000:00/0000:00:14.0";

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

void Link(const fs::path& root, const std::string& at, const std::string& target) {
  fs::create_directories((root / at).parent_path());
  fs::create_symlink(fs::path(target).lexically_relative(fs::path(at).parent_path()), root / at);
}

// The tree of `nodes` sg nodes below root: sg<i> behind the USB device on
// port i + 1 of usb2, its SCSI device a disk (type 0) for even i, a CD-ROM
// (type 5, with its sr node) for odd i; the last one the product.
void BuildTree(const fs::path& root, int nodes) {
  const std::string hub = std::string(kController) + "/usb2";
  fs::create_directories(root / hub);
  WriteFile(root / hub / "idVendor", "1d6b\n");
  WriteFile(root / hub / "idProduct", "0003\n");
  fs::create_directories(root / "class/scsi_generic");
  int cdroms = 0;
  for (int i = 0; i < nodes; ++i) {
    const bool product = i == nodes - 1;
    const bool cdrom = product || i % 2 == 1;
    const std::string port = "2-" + std::to_string(i + 1);
    const std::string usb = hub + "/" + port;
    fs::create_directories(root / usb);
    WriteFile(root / usb / "idVendor", product ? "3a7c\n" : "1234\n");
    WriteFile(root / usb / "idProduct", product ? "01d6\n" : "5678\n");
    WriteFile(root / usb / "bcdDevice", "0100\n");
    const std::string host = std::to_string(i + 6);
    const std::string device =
        usb + "/" + port + ":1.0/host" + host + "/target" + host + ":0:0/" + host + ":0:0:0";
    fs::create_directories(root / device);
    WriteFile(root / device / "type", cdrom ? "5\n" : "0\n");
    if (cdrom) fs::create_directories(root / device / "block" / ("sr" + std::to_string(cdroms++)));
    const std::string sg = "sg" + std::to_string(i);
    const std::string node = device + "/scsi_generic/" + sg;
    fs::create_directories(root / node);
    WriteFile(root / node / "dev", "21:" + std::to_string(i) + "\n");
    Link(root, node + "/device", device);
    Link(root, "class/scsi_generic/" + sg, node);
  }
}

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The bare walk: the class directory's entries, each one stat'ed through
// its link. Returns the entries seen.
int BareWalk(const std::string& classPath) {
  const int directory = open(classPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  int seen = 0;
  alignas(struct dirent64) char buffer[4096];
  for (;;) {
    const ssize_t length = getdents64(directory, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      struct stat info;
      if (fstatat(directory, entry->d_name, &info, 0) == 0) ++seen;
    }
  }
  close(directory);
  return seen;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool TakeValue(const char* arg, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  *value = arg + length + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<int> sizes = {1000, 2500, 5000, 10000};
  std::string dataPath;
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (TakeValue(argv[i], "--rounds", &value)) {
      rounds = std::atoi(value.c_str());
      if (rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "tk930s-sysfs-bench: --rounds takes 1 to 1000\n");
        return 2;
      }
    } else if (TakeValue(argv[i], "--sizes", &value)) {
      sizes.clear();
      for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        const int size = std::atoi(value.substr(at, comma - at).c_str());
        if (size < 1 || size > 100000) {
          std::fprintf(stderr, "tk930s-sysfs-bench: --sizes takes numbers of 1 to 100000\n");
          return 2;
        }
        sizes.push_back(size);
        at = comma + 1;
      }
    } else if (TakeValue(argv[i], "--data", &value)) {
      dataPath = value;
    } else {
      std::fprintf(stderr, "usage: tk930s-sysfs-bench [--rounds=N] [--sizes=N,...] [--data=FILE]\n");
      return 2;
    }
  }
  std::sort(sizes.begin(), sizes.end());

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tk930s-sysfs-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("tk930s-sysfs-bench: mkdtemp");
    return 1;
  }
  const fs::path base = pattern;
  std::vector<fs::path> roots;
  for (int size : sizes) {
    roots.push_back(base / std::to_string(size));
    BuildTree(roots.back(), size);
  }

  int status = 0;
  std::vector<std::vector<double>> finderMs(sizes.size()), bareMs(sizes.size());
  // A round of warm-up first, then every size in every round, the order of
  // the two alternating, so that a change of load hits both alike.
  for (int round = -1; round < rounds && status == 0; ++round) {
    for (size_t k = 0; k < sizes.size() && status == 0; ++k) {
      const std::string root = roots[k].string();
      const std::string expected = "/dev/sg" + std::to_string(sizes[k] - 1);
      double finder = 0, bare = 0;
      for (int side = 0; side < 2; ++side) {
        const bool finderFirst = (round + static_cast<int>(k)) % 2 == 0;
        const double start = NowMs();
        if ((side == 0) == finderFirst) {
          const std::optional<SysfsProduct> found = FindProductInSysfs(root);
          finder = NowMs() - start;
          if (!found || found->sgPath != expected) {
            std::fprintf(stderr, "tk930s-sysfs-bench: the finder did not find %s in %d nodes\n",
                         expected.c_str(), sizes[k]);
            status = 1;
          }
        } else {
          const int seen = BareWalk(root + "/class/scsi_generic");
          bare = NowMs() - start;
          if (seen != sizes[k]) {
            std::fprintf(stderr, "tk930s-sysfs-bench: the bare walk saw %d of %d nodes\n", seen, sizes[k]);
            status = 1;
          }
        }
      }
      if (round >= 0) {
        finderMs[k].push_back(finder);
        bareMs[k].push_back(bare);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
  if (status != 0) return status;

  std::FILE* data = dataPath.empty() ? nullptr : std::fopen(dataPath.c_str(), "w");
  if (!dataPath.empty() && data == nullptr) {
    std::perror("tk930s-sysfs-bench: the data file");
    return 1;
  }
  std::printf("sysfs finder against a bare walk of class/scsi_generic (medians of %d rounds)\n", rounds);
  std::printf("  %8s %12s %12s %8s\n", "sg nodes", "finder ms", "bare ms", "ratio");
  double ratio = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const double finder = Median(finderMs[k]);
    const double bare = Median(bareMs[k]);
    ratio = bare > 0 ? finder / bare : 0;
    std::printf("  %8d %12.3f %12.3f %8.2f\n", sizes[k], finder, bare, ratio);
    if (data != nullptr) std::fprintf(data, "%d %.4f %.4f\n", sizes[k], finder, bare);
  }
  if (data != nullptr) std::fclose(data);
  const int largest = sizes.back();
  const std::string at = largest % 1000 == 0 ? std::to_string(largest / 1000) + "k" : std::to_string(largest);
  std::printf("sysfs finder/bare walk at %s: %.2f\n", at.c_str(), ratio);
  return 0;
}
