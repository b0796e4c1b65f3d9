#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, one
# after the other (one core each). Usage: scripts/fuzz.sh [seconds per target]
# (default: $FUZZ_SECONDS, else 60). Each run starts from the seed corpus in
# fuzz/corpus/<target> and the inputs kept in tests/fuzz_regressions/inputs,
# with a fixed seed ($FUZZ_SEED, else 930); new inputs go to
# build/fuzz/corpus/<target>, crashes to build/fuzz/artifacts/<target>.
# Prints each target's executions and fails when any target crashes.
# JOBS=N limits the build to N parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

seconds=${1:-${FUZZ_SECONDS:-60}}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "fuzz.sh: the time per target must be a whole number of seconds above 0, not '$seconds'" >&2
  exit 2
fi
seed=${FUZZ_SEED:-930}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target tk930s_fuzzers -j "$jobs"

# Longest input per target: past every buffer the code under test has
# (512-byte value, 1,024-byte property, 32,768-byte image, 56-byte INQUIRY),
# and for machine files past the nesting bound of 64 levels with a key of
# some hundred bytes at every level.
declare -A max_len=(
  [mounted_devices]=1200
  [hardware_id]=1200
  [image_file]=33000
  [inquiry_report]=96
  [machine_file]=16384
  [usbip_stream]=8192  # a 4 KiB flash chunk written over USB/IP, and more
)

out=build/fuzz
seeds_image="$out/seeds/image_file"
# Image files at the size limits, too large to keep in the repository:
# 27,135 and 27,136 bytes, 32,767 and 32,768 bytes, with the latest stamp.
rm -rf "$seeds_image" && mkdir -p "$seeds_image"
for size in 27135 27136 32767 32768; do
  head -c "$size" /dev/zero | tr '\0' '\125' >"$seeds_image/size-$size"
  printf '\003\040\023\003' | dd of="$seeds_image/size-$size" bs=1 seek=$((0x1003)) conv=notrunc status=none
done

# The entries' scratch files; a crashed run leaves its directory here.
export TMPDIR="$PWD/$out/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for source in fuzz/*_fuzzer.cpp; do
  target=$(basename "$source" _fuzzer.cpp)
  corpus="$out/corpus/$target"
  artifacts="$out/artifacts/$target"
  log="$out/logs/$target.log"
  rm -rf "$corpus" && mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # Seeds: the corpus, what fuzzing found before, and the generated images.
  extra=()
  [[ -d tests/fuzz_regressions/inputs/$target ]] && extra+=("tests/fuzz_regressions/inputs/$target")
  [[ $target == image_file ]] && extra+=("$seeds_image")
  options=()
  [[ -f fuzz/$target.dict ]] && options+=("-dict=fuzz/$target.dict")
  # The device program holds no more than a few 4 MiB transfers at a time.
  [[ $target == usbip_stream ]] && options+=("-malloc_limit_mb=64")

  echo "== fuzz $target: ${seconds} s"
  status=0
  # -timeout ends one input that runs longer than 10 s as a hang; the outer
  # timeout ends a run that would not stop by itself.
  timeout --kill-after=10 $((seconds + 60)) "$out/bin/fuzz_$target" \
    -max_total_time="$seconds" -seed="$seed" -print_final_stats=1 \
    -max_len="${max_len[$target]:-4096}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "${options[@]}" \
    "$corpus" "fuzz/corpus/$target" "${extra[@]}" >"$log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]]; then
    echo "fuzz $target: FAILED (status $status) after ${executions:-?} executions; log $log" >&2
    grep -E 'ERROR|SUMMARY|invariant|Test unit written|runtime error' "$log" | head -n 20 >&2 || true
    failed+=("$target")
  fi
  summary+=("$(printf '%-16s %12s executions in %s s' "$target" "${executions:-?}" "$seconds")")
done

echo "== fuzz summary (seed $seed)"
printf '  %s\n' "${summary[@]}"
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz: crashes in: ${failed[*]} (inputs in $out/artifacts/<target>/)" >&2
  exit 1
fi
echo "== fuzz: no crash"
