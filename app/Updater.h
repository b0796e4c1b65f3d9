// The identity report and the update procedure, on the product that a
// locator finds.
#pragma once

#include "app/ProductLocator.h"
#include "app/UpdateMode.h"

// One run in the given mode: the product is looked for and reached only
// through the locator. Always 0.
int RunUpdater(UpdateMode mode, ProductLocator& locator);

// The same with the drive-letter scan (DriveLetterEntry.cpp).
int RunUpdater(UpdateMode mode);
