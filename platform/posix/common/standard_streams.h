// Standard input, output and error made to exist before a program opens
// anything else, so that no file, lock or device node it opens later can be
// given one of their numbers.
#pragma once

namespace posix_platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (input
// read-only, output and error write-only). Call it first thing, before any
// other open. False when /dev/null cannot be opened for one of them; the
// descriptors below it are then open, that one and those above maybe not.
bool OpenClosedStandardStreams();

}  // namespace posix_platform
