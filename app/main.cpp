// The process entry point of the updater.
#include "app/Entry.h"

int main(int argc, char** argv) { return UpdaterMain(argc, argv); }
