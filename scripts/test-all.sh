#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: the
# host suite over the emulated machine, the Windows program's checks under
# Wine, the Debian package's checks and the kernel rig.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

jobs=$(nproc)
echo "== host: build and test"
cmake --preset host
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
# The fault matrix's one-line summary (the run above already judged it).
build/host/bin/test_faults --gtest_filter='FaultMatrix.*' | grep -E '^(fault matrix|known finding)'

echo "== host under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== fuzz targets (bounded time each)"
scripts/fuzz.sh 60

echo "== windows: build and test under Wine"
windows_preset=windows
if grep -q '"windows-ci"' CMakePresets.json; then windows_preset=windows-ci; fi
cmake --preset "$windows_preset"
cmake --build --preset "$windows_preset" -j "$jobs"
ctest --test-dir "build/$windows_preset" --output-on-failure

echo "== Debian package: build it, then check its files, fields and lintian's errors"
deb=$(scripts/package.sh | tail -n 1)
package_image=test-image
if [[ -n ${TK930S_BUILTIN_IMAGE:-} ]]; then package_image=firmware; fi
tests/packaging/check_deb.sh "$deb" "$package_image"

echo "== kernel rig: a real Linux kernel between sg3_utils and the emulated product"
scripts/kernel-rig.sh

echo "== all tests passed"
