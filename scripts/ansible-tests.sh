#!/usr/bin/env bash
# Builds and tests the Ansible collection tk930s.firmware against the emulated updater: the
# fixtures are still what the program prints, the collection builds and installs, ansible-test
# sanity (the tests that need no virtual environment) and the same checkers the others run,
# ansible-test units, ansible-test integration, and rollouts over a fleet of forty local hosts.
# Usage: scripts/ansible-tests.sh [--without-new-options] [STEP...]
#   STEP: program fixtures build sanity units integration rollout (default: all, in this order)
#   --without-new-options: leave out what needs the updater's --dry-run, --restore and --list
#     (the integration targets update_check_mode, update_restore and info, and the rollout in
#     check mode), for an updater without them.
# JOBS=N limits the build and the unit tests' workers to N (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

repo=$PWD
collection=$repo/collections/ansible_collections/tk930s/firmware
emulated=$repo/build/host/bin/tk930s-updater-emulated
# Debian's interpreter, with Debian's ansible-core, pytest and checkers (not a python3 of another
# installation that PATH may name first).
python=/usr/bin/python3
all_steps=(program fixtures build sanity units integration rollout)
# The sanity tests that ansible-test runs in a virtual environment; tests/sanity/direct.py runs
# their checkers instead.
venv_tests=(ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint)
integration_targets=()
new_options=yes

steps=()
for arg in "$@"; do
  case $arg in
    --without-new-options) integration_targets=(update) new_options="" ;;
    program | fixtures | build | sanity | units | integration | rollout) steps+=("$arg") ;;
    *)
      echo "ansible-tests.sh: unknown step '$arg' (${all_steps[*]}, or --without-new-options)" >&2
      exit 2
      ;;
  esac
done
if [[ ${#steps[@]} -eq 0 ]]; then steps=("${all_steps[@]}"); fi

scripts/install-deps.sh ansible

work=$(mktemp -d "${TMPDIR:-/tmp}/tk930s-ansible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only this run's settings: no ansible.cfg of the user's, the machine's or the current directory's.
printf '[defaults]\n' >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg
export ANSIBLE_LOCAL_TEMP=$work/ansible-local
export ANSIBLE_NOCOLOR=1

step_program() {
  cmake --preset host >/dev/null
  cmake --build --preset host -j "$jobs" --target tk930s-updater-emulated
}

step_fixtures() {
  "$python" "$collection/tests/unit/plugins/modules/fixtures/record.py" --check --program "$emulated"
}

installed=$work/collections
step_build() {
  ansible-galaxy collection build --output-path "$work" "$collection"
  ANSIBLE_COLLECTIONS_PATH=$installed ansible-galaxy collection install --offline -p "$installed" \
    "$work"/tk930s-firmware-*.tar.gz
  # The installed collection documents its modules and its callback: each page's first line
  # names the plugin and the file it comes from.
  local name
  for name in module:tk930s.firmware.update module:tk930s.firmware.info callback:tk930s.firmware.rollout; do
    ANSIBLE_COLLECTIONS_PATH=$installed ansible-doc -t "${name%%:*}" "${name#*:}" >"$work/doc.txt"
    if ! head -n 1 "$work/doc.txt" | grep -qiF "> ${name#*:} " ||
      ! head -n 1 "$work/doc.txt" | grep -qF "($installed/"; then
      echo "ansible-tests.sh: ansible-doc shows no page for ${name#*:} from the installed collection" >&2
      exit 1
    fi
  done
  # It carries the project's licence, and its metadata names it.
  local built=$installed/ansible_collections/tk930s/firmware
  if ! cmp -s "$repo/LICENSE" "$built/LICENSE" ||
    ! "$python" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["collection_info"]["license"] != ["Apache-2.0"])' \
      "$built/MANIFEST.json"; then
    echo "ansible-tests.sh: the installed collection lacks the project's LICENSE or its Apache-2.0 licence" >&2
    exit 1
  fi
  echo "collection: built $(basename "$work"/tk930s-firmware-*.tar.gz), installed, licensed Apache-2.0, ansible-doc shows each plugin"
}

step_sanity() {
  local skips=() test
  for test in "${venv_tests[@]}"; do skips+=(--skip-test "$test"); done
  (cd "$collection" && ansible-test sanity --color no --python-interpreter "$python" "${skips[@]}")
  echo "sanity: ansible-test ran every test but ${venv_tests[*]}; their checkers run directly:"
  (cd "$collection" && "$python" tests/sanity/direct.py)
}

step_units() {
  (cd "$collection" && ansible-test units --color no --python-interpreter "$python" --num-workers "$jobs")
}

step_integration() {
  if [[ ${#integration_targets[@]} -gt 0 ]]; then
    echo "integration: only ${integration_targets[*]} (--without-new-options): update_check_mode, update_restore and info need the updater's --dry-run, --restore and --list"
  fi
  (cd "$collection" && PATH=$repo/build/host/bin:$PATH \
    ansible-test integration --color no --continue-on-error --python-interpreter "$python" "${integration_targets[@]}")
}

# Runs the collection's rollout playbook from the installed collection over a fleet; prints the
# playbook's wall time in seconds on the last line.
rollout() {
  local fleet=$1 summary=$2
  shift 2
  local began ended status=0
  began=$(date +%s.%N)
  ANSIBLE_COLLECTIONS_PATH=$installed ANSIBLE_FORKS=10 \
    ANSIBLE_CALLBACKS_ENABLED=tk930s.firmware.rollout TK930S_ROLLOUT_SUMMARY=$summary timeout 600 \
    ansible-playbook -i "$fleet/inventory.yml" tk930s.firmware.rollout "$@" >"$fleet.log" 2>&1 || status=$?
  ended=$(date +%s.%N)
  # Hosts that failed end the playbook with status 2; anything else is a fault.
  if [[ $status -ne 0 && $status -ne 2 ]]; then
    cat "$fleet.log" >&2
    echo "ansible-tests.sh: the rollout over $fleet ended with status $status" >&2
    exit 1
  fi
  awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.2f\n", b - a }'
}

step_rollout() {
  if [[ ! -d $installed ]]; then step_build; fi
  local fleet=$collection/tests/rollout/fleet.py one forty stopped
  "$python" "$fleet" make "$work/one" --executable "$emulated" --hosts 1
  one=$(rollout "$work/one" "$work/one.json")
  "$python" "$fleet" check "$work/one" "$work/one.json" --table "$work/one.log"

  # Forty hosts in batches of ten, at most one failure per batch: three flashes that never
  # verify (one in each of three batches), five hosts without the product. In check mode first:
  # every product would be updated, and none is.
  "$python" "$fleet" make "$work/forty" --executable "$emulated" --never-verifies 7,19,33 --no-product 4,12,23,28,37
  if [[ -n $new_options ]]; then
    rollout "$work/forty" "$work/checked.json" --check -e tk930s_rollout_batch=10 >/dev/null
    "$python" "$fleet" check "$work/forty" "$work/checked.json" --check-mode --table "$work/forty.log"
  else
    echo "rollout: none in check mode (--without-new-options): it needs the updater's --dry-run"
  fi
  forty=$(rollout "$work/forty" "$work/forty.json" -e tk930s_rollout_batch=10 -e tk930s_rollout_max_fail_percentage=10)
  sed -n '/TK930S FIRMWARE ROLLOUT/,$p' "$work/forty.log"
  "$python" "$fleet" check "$work/forty" "$work/forty.json" --table "$work/forty.log"

  # Two failures in the first batch of ten pass the limit: the rollout stops there and the
  # thirty hosts after it are never touched.
  "$python" "$fleet" make "$work/stopped" --executable "$emulated" --never-verifies 2,5 --no-product 4,12,23,28,37
  stopped=$(rollout "$work/stopped" "$work/stopped.json" -e tk930s_rollout_batch=10 -e tk930s_rollout_max_fail_percentage=10)
  "$python" "$fleet" check "$work/stopped" "$work/stopped.json" --reached 10 --table "$work/stopped.log"
  awk -v one="$one" -v forty="$forty" -v stopped="$stopped" 'BEGIN {
    printf "rollout: one host alone %.1f s; forty hosts in batches of ten %.1f s (%.1f times one host); stopped after the first batch %.1f s\n",
      one, forty, forty / one, stopped }'
}

for step in "${steps[@]}"; do
  echo "== ansible: $step"
  "step_$step"
done
echo "== ansible: ${steps[*]} passed"
