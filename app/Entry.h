// What main does: parse the command line, prepare the console, run once.
#pragma once

int UpdaterMain(int argc, char** argv);
