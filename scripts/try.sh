#!/usr/bin/env bash
# Installs what is missing, builds the program over the emulated machine
# (tk930s-updater-emulated) and runs it on the default machine, or on the
# machine file that TK930S_EMULATED_MACHINE names. Arguments go to the
# updater. JOBS=N limits the build to N parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

scripts/install-deps.sh host >&2
cmake --preset host >&2
cmake --build --preset host -j "$jobs" --target tk930s-updater-emulated >&2
exec build/host/bin/tk930s-updater-emulated "$@"
