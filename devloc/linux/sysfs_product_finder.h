// Finding the product through sysfs: the SCSI CD-ROM devices of the sg
// driver, each one's nearest USB device, and that device's ids. Linux only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct SysfsProduct {
  std::string sgPath;     // the node to open, "/dev/sg<N>"
  std::string vendorId;   // idVendor in upper case, "3A7C"
  std::string productId;  // idProduct in upper case, "01D6"
  std::string revision;   // bcdDevice as 4 upper-case hex digits, "0100"
  dev_t device = 0;       // the sg node's device number, from its "dev" (MAJOR:MINOR)
};

// A product found, and what names it: the real paths in sysfs of its SCSI
// device, its USB device, its sg class entry and its sr block devices, and
// the device numbers of its sr nodes.
struct SysfsProductEntry {
  SysfsProduct product;
  std::vector<std::string> sysfsPaths;
  std::vector<dev_t> blockDevices;
};

// The first product among <sysfsRoot>/class/scsi_generic/sg<N> whose SCSI
// device is a CD-ROM (type 5) and whose nearest USB device (the closest
// directory above the SCSI device's real path, within the sysfs root, with
// idVendor and idProduct files) has the ids 3a7c and 01d6 (either case).
// Only names in the kernel's form count: "sg" and a decimal number without
// leading zeros ("sg01" is no sg node). Candidates are taken in the order of
// their sr nodes (device/block/sr<N>, by number); those without one come
// after, by sg number. A device with a missing, unreadable or malformed file
// (its "dev" included), or a link that cannot be resolved, is not the
// product. Nothing is found when the directory is missing.
std::optional<SysfsProduct> FindProductInSysfs(const std::string& sysfsRoot = "/sys");

// Every product, in the order above (FindProductInSysfs gives the first).
std::vector<SysfsProductEntry> FindProductsInSysfs(const std::string& sysfsRoot = "/sys");

// The product that chosen names: a character device whose device number is
// a product's sg node (/dev/sg1, or a link to it), a block device whose
// device number is one of its sr nodes (/dev/sr0), or a path whose real
// path is a product's SCSI device, USB device, sg class entry or sr block
// device in sysfs (/sys/block/sr0). Empty when it names none.
std::optional<SysfsProduct> FindChosenProductInSysfs(const std::string& chosen,
                                                     const std::string& sysfsRoot = "/sys");

// The entry of a product found before (by its sg node's device number),
// with its class entry and sr block devices, when it is still the product.
// One product's checks, where FindProductsInSysfs makes every product's.
std::optional<SysfsProductEntry> FindProductEntryInSysfs(const SysfsProduct& product,
                                                         const std::string& sysfsRoot = "/sys");
