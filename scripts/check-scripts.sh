#!/usr/bin/env bash
# Checks the project's shell scripts: each one parses (bash -n, or sh -n for
# the kernel rig's guest side, which busybox sh runs), shellcheck finds no
# error in it (its warnings are not judged), and the kernel rig's rig.conf
# reader passes its cases. Needs shellcheck (scripts/install-deps.sh all).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v shellcheck >/dev/null 2>&1; then
  echo "check-scripts.sh: shellcheck is not installed (scripts/install-deps.sh all installs it)" >&2
  exit 2
fi

# The guest's scripts, the host's with a shebang, and the host's sourced
# files and scenario hooks, which have none and are run by bash.
guest=()
host=()
host_sourced=()
while IFS= read -r -d '' file; do
  case $file in
    tests/kernel_rig/guest/* | tests/kernel_rig/scenarios/*/guest.sh) guest+=("$file") ;;
    *)
      if [[ $(head -c 2 "$file") == '#!' ]]; then host+=("$file"); else host_sourced+=("$file"); fi
      ;;
  esac
done < <(find scripts tests .ci -path '*/build' -prune -o -type f \
           \( -name '*.sh' -o -path .ci/run -o -path tests/kernel_rig/guest/init \) -print0 | LC_ALL=C sort -z)

failed=0
for file in "${host[@]}" "${host_sourced[@]}"; do bash -n "$file" || failed=1; done
for file in "${guest[@]}"; do sh -n "$file" || failed=1; done
shellcheck -x -S error "${host[@]}" || failed=1
shellcheck -x -S error -s bash "${host_sourced[@]}" || failed=1
shellcheck -x -S error -s sh "${guest[@]}" || failed=1
tests/kernel_rig/rig_conf_test.sh || failed=1

if [[ $failed -ne 0 ]]; then
  echo "check-scripts.sh: a script check failed (above)" >&2
  exit 1
fi
echo "scripts: $((${#host[@]} + ${#host_sourced[@]})) host and ${#guest[@]} guest scripts parse, shellcheck finds no error"
