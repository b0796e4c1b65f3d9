#!/usr/bin/env bash
# Builds the Debian package of the Linux program tk930s-updater in a Release
# build of its own (build/package, no tests, Debian's hardening flags) and
# prints the .deb's path as its last line. With TK930S_BUILTIN_IMAGE=/path/to/image.bin in the environment
# the program carries that firmware image (checked by the build); without it,
# the generated test image, and the packaged program refuses mode A.
# TK930S_PACKAGE_MAINTAINER="Name <address>" sets the Maintainer field.
# JOBS=N limits the build to N parallel jobs (default: every core).
set -euo pipefail

image=${TK930S_BUILTIN_IMAGE:-}
# The build runs from the source directory: a relative path is the caller's.
if [[ -n $image ]]; then
  if [[ ! -f $image ]]; then
    echo "package.sh: TK930S_BUILTIN_IMAGE: no such file: $image" >&2
    exit 1
  fi
  image=$(realpath -- "$image")
fi
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

scripts/install-deps.sh package >&2

build=build/package
maintainer=${TK930S_PACKAGE_MAINTAINER:-TK930S updater maintainers <maintainers@tk930s-updater.example>}
# Debian's hardening flags, as a package built by debhelper gets them:
# _FORTIFY_SOURCE, the stack protector, read-only relocations and
# immediate binding (bindnow, which the release's defaults leave out).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The image, the maintainer and the flags are set every time, so that a
# value from an earlier run never stays.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK930S_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DTK930S_BUILTIN_IMAGE="$image" \
  -DTK930S_PACKAGE_MAINTAINER="$maintainer" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$build" -j "$jobs" --target tk930s-updater tk930s-updater-docs >&2

rm -rf "$build/dist"
(cd "$build" && cpack -G DEB -B "$PWD/dist") >&2
debs=("$build"/dist/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "package.sh: CPack made no single .deb in $build/dist" >&2
  exit 1
fi
realpath -- "${debs[0]}"
