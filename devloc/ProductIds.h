// The product's USB vendor and product ids, in the upper-case hex that both
// locators compare (the drive letters' hardware ids, sysfs idVendor and
// idProduct upper-cased).
#pragma once

constexpr char kProductVendorId[] = "3A7C";
constexpr char kProductProductId[] = "01D6";
