#!/usr/bin/env bash
# Runs the emulated program over every example machine and the default one,
# in every mode and with both answers, and compares what two builds did.
#
#   scripts/compare-runs.sh record PROGRAM DIR   keeps PROGRAM's runs in DIR
#   scripts/compare-runs.sh A B                  compares A with B; each is a
#                                                program or a directory that
#                                                "record" wrote
#
# Each run starts in a fresh directory of its own, with a copy of
# docs/examples in machines/ (so that saved state starts empty) and an image
# file: what is kept of it is standard output, standard error, the exit
# status, the run log (TK930S_EMULATED_LOG) and every file the run left in
# its directory (the state files among them). A comparison prints the
# differences and ends with status 1 when there are any, 0 when the runs are
# identical.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
examples="$repo/docs/examples"
# A run that waits longer than this is stopped and kept as it was.
run_timeout=${COMPARE_RUN_TIMEOUT:-120}

usage() {
  sed -n '4,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# A valid image file for mode C: 28,000 bytes of a fixed pattern with the
# version stamp 3.20.14.1 at 0x1003.
write_image() {
  perl -e '
    my $image = join "", map { chr(($_ * 7 + 3) & 0xFF) } 0 .. 27999;
    substr($image, 0x1003, 4) = pack("C4", 0x03, 0x20, 0x14, 0x01);
    binmode STDOUT; print $image;' >"$1"
}

# The cases: a name, the arguments, and what standard input answers.
cases() {
  local machine
  for machine in default $(cd "$examples" && ls *.json | sed 's/\.json$//'); do
    local answer
    for answer in y n; do
      printf '%s\n' "$machine|$answer|A|A"
      printf '%s\n' "$machine|$answer|B|B"
      printf '%s\n' "$machine|$answer|C|C"
      printf '%s\n' "$machine|$answer|C-file|C image.bin"
      printf '%s\n' "$machine|$answer|C-missing|C missing.bin"
      printf '%s\n' "$machine|$answer|bad-letter|X"
      printf '%s\n' "$machine|$answer|none|"
    done
  done
}

record() {
  local program="$1" out="$2"
  [[ -x "$program" ]] || { echo "compare-runs: $program is not a program" >&2; exit 2; }
  program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
  # Runs of another build left in the directory would be compared too.
  if [[ -e "$out" ]] && [[ -n "$(ls -A "$out")" ]]; then
    echo "compare-runs: $out is not empty" >&2
    exit 2
  fi
  mkdir -p "$out"
  local line
  while IFS= read -r line; do
    local machine answer name args
    IFS='|' read -r machine answer name args <<<"$line"
    local dir="$out/$machine/$answer/$name"
    mkdir -p "$dir/work"
    cp -r "$examples" "$dir/work/machines"
    write_image "$dir/work/image.bin"
    cp "$dir/work/image.bin" "$dir/work/TK930S.bin"
    local machine_file=""
    [[ "$machine" == default ]] || machine_file="machines/$machine.json"
    # Every question is answered alike, a few times over, then input ends.
    local status=0
    # shellcheck disable=SC2086  # the arguments are split on purpose
    (cd "$dir/work" &&
      printf '%s\n%s\n%s\n%s\n' "$answer" "$answer" "$answer" "$answer" |
      TK930S_EMULATED_MACHINE="$machine_file" TK930S_EMULATED_LOG=run-log.json \
        timeout "$run_timeout" "$program" $args >../stdout 2>../stderr) || status=$?
    echo "$status" >"$dir/status"
    # The copies this script made are kept only where the run changed them.
    (cd "$dir/work" &&
      diff -rq "$examples" machines >/dev/null 2>&1 && rm -rf machines || true)
  done < <(cases)
}

# A program is recorded into a temporary directory; a directory is used as
# it is.
as_directory() {
  local what="$1" temp="$2"
  if [[ -d "$what" ]]; then
    echo "$what"
  else
    record "$what" "$temp" >&2
    echo "$temp"
  fi
}

case "${1:-}" in
  record)
    [[ $# -eq 3 ]] || usage
    record "$2" "$3"
    ;;
  "" | -h | --help)
    usage
    ;;
  *)
    [[ $# -eq 2 ]] || usage
    temp="$(mktemp -d)"
    trap 'rm -rf "$temp"' EXIT
    first="$(as_directory "$1" "$temp/first")"
    second="$(as_directory "$2" "$temp/second")"
    if diff -r "$first" "$second"; then
      echo "compare-runs: identical ($(cases | wc -l) runs)"
    else
      echo "compare-runs: the runs differ" >&2
      exit 1
    fi
    ;;
esac
