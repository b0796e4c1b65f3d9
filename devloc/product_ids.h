// The product's USB vendor and product ids, in the upper-case hex that both
// locators compare (the drive letters' hardware ids, sysfs idVendor and
// idProduct upper-cased), and the size of the fields that hold an id.
#pragma once

#include <cstddef>

constexpr char kProductVendorId[] = "3A7C";
constexpr char kProductProductId[] = "01D6";

// A field of a USB identity: up to four characters and their zero byte,
// with room to spare.
constexpr size_t kIdentityFieldSize = 10;
