// Placeholder until the product scan and the update procedure land.
#include "app/Updater.h"

int RunUpdater(UpdateMode) { return 0; }
