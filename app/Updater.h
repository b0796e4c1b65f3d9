// The product scan, the identity report and the update procedure.
#pragma once

#include "app/UpdateMode.h"

int RunUpdater(UpdateMode mode);
