#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test: the
# scripts' checks, the host suite over the emulated machine, the Windows
# program's checks under Wine, the Debian package's checks, the Ansible
# collection's tests and the kernel rig. JOBS=N limits every build and test run to N parallel jobs (default:
# every core); the scripts run from here take the same number.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

scripts/install-deps.sh all

echo "== scripts: syntax, shellcheck's errors, the rig.conf reader"
scripts/check-scripts.sh

echo "== host: build and test"
cmake --preset host
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
# The fault matrix's summary, from the run above (which judged it): ctest
# keeps every test's output in LastTest.log.
grep -E '^(fault matrix|known finding)' build/host/Testing/Temporary/LastTest.log ||
  { echo "test-all.sh: the host suite printed no fault matrix summary" >&2; exit 1; }

echo "== host under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== runs side by side in one process, under ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/bin/test_concurrency

echo "== fuzz targets (bounded time each)"
scripts/fuzz.sh 60

echo "== windows: build and test under Wine"
cmake --preset windows-ci
cmake --build --preset windows-ci -j "$jobs"
ctest --test-dir build/windows-ci --output-on-failure

echo "== Debian package: build it, then check its files, fields, hardening and lintian's errors and hardening tags"
deb=$(scripts/package.sh | tail -n 1)
package_image=test-image
if [[ -n ${TK930S_BUILTIN_IMAGE:-} ]]; then package_image=firmware; fi
tests/packaging/check_deb.sh "$deb" "$package_image"

echo "== Ansible collection: build, sanity, unit and integration tests, a rollout over forty hosts"
scripts/ansible-tests.sh

echo "== kernel rig: a real Linux kernel between sg3_utils and the emulated product"
scripts/kernel-rig.sh

echo "== all tests passed"
