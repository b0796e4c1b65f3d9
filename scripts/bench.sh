#!/usr/bin/env bash
# Builds and runs the benchmarks and prints a short table: the product scan
# against the size of the device tree, an update's own time against the
# device's, the peak memory of a whole update run of the Linux program and
# the size of tk930s-updater.exe. Not part of the test command.
#
# Usage: scripts/bench.sh [benchmark flags]
#   e.g. --device_flash_chunk_ms=11.2 (page programs only, no erase),
#        --rounds=5, --benchmark_repetitions=5, --benchmark_filter=update
# Builds: build/bench (preset bench), build/bench-win (preset windows with
# the generated test image allowed; it is only measured, never run).
# Full output: build/bench/results/. JOBS=N limits the builds to N parallel
# jobs (default: every core); the benchmarks run one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

# The benchmark's own packages only: no Wine or QEMU to run benchmarks.
scripts/install-deps.sh bench >&2

results=build/bench/results
mkdir -p "$results"

# Runs a build step quietly; shows its log when it fails.
step() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "bench.sh: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

echo "Building (preset bench) ..." >&2
step "$results/build.log" cmake --preset bench
step "$results/build.log.2" cmake --build --preset bench -j "$jobs"
bench=build/bench/bin/tk930s-bench
updater=build/bench/bin/tk930s-updater-emulated

windows_exe=""
if command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "Building the Windows program (build/bench-win) ..." >&2
  step "$results/build-win.log" cmake --preset windows -B build/bench-win -DTK930S_ALLOW_TEST_IMAGE=ON
  step "$results/build-win.log.2" cmake --build build/bench-win --target tk930s-updater -j "$jobs"
  windows_exe=build/bench-win/bin/tk930s-updater.exe
fi

echo "Running the benchmarks (about four minutes) ..." >&2
bench_rc=0
# Three rounds, each with every case's repetitions in random order (the
# tree sizes interleaved), so that a change of the machine's load hits
# every case alike; the summary takes each case's median per round and
# judges the median of those. bench.json holds the last round.
"$bench" --rounds=3 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json "$@" \
  >"$results/bench.txt" 2>&1 || bench_rc=$?

# Footprint: one whole update of the Linux program on its default machine,
# the question answered yes.
run_out="$results/update-run.txt"
peak_kib=""
if [[ -x /usr/bin/time ]]; then
  echo y | env -u TK930S_EMULATED_MACHINE -u TK930S_EMULATED_LOG \
    /usr/bin/time -v -o "$results/update-run.time" "$updater" >"$run_out" 2>/dev/null || true
  peak_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$results/update-run.time")
  peak_how="/usr/bin/time -v"
else
  echo y | env -u TK930S_EMULATED_MACHINE -u TK930S_EMULATED_LOG \
    "$updater" >"$run_out" 2>/dev/null || true
  peak_kib=$(env -u TK930S_EMULATED_MACHINE -u TK930S_EMULATED_LOG \
    "$bench" --peak_rss_of "$updater" | sed -n 's/^peak_rss_kib=\([0-9]*\).*/\1/p')
  peak_how="getrusage of the child"
fi
update_done=no
if grep -q "Success Firmware update!!" "$run_out" && grep -q "Success Restore CIS Info" "$run_out"; then
  update_done=yes
fi

met() { if [[ $1 == 1 ]]; then echo met; else echo "NOT MET"; fi; }

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem_kib=$(sed -n 's/^MemTotal:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/meminfo)
echo
caches=$(sed -n 's/^  \(L[23]\) Unified \([0-9]* [KM]iB\) (\(x[0-9]*\)).*/\1 \2 \3/p' "$results/bench.txt" | awk '!seen[$0]++' | paste -sd, - | sed 's/,/, /g')
echo "Machine: $(nproc) CPUs, ${cpu_model:-unknown CPU}${caches:+ ($caches)}, $((mem_kib / 1024)) MiB memory," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
if grep -q '^== Summary' "$results/bench.txt"; then
  sed -n '/^== Summary/,$p' "$results/bench.txt"
else
  echo "The benchmarks did not finish (exit status $bench_rc):"
  tail -n 20 "$results/bench.txt"
fi

echo "Footprint"
ok=0
if [[ -n $peak_kib && $update_done == yes ]]; then
  printf '  %-40s %s KiB (%s)\n' "peak memory, whole update, Linux program" "$peak_kib" "$peak_how"
  ((peak_kib < 16 * 1024)) && ok=1
else
  printf '  %-40s %s\n' "peak memory, whole update, Linux program" \
    "not measured (update completed: $update_done; see $run_out)"
fi
peak_met=$ok
ok=0
if [[ -n $windows_exe && -f $windows_exe ]]; then
  size=$(stat -c %s "$windows_exe")
  stripped_tmp=$(mktemp)
  i686-w64-mingw32-strip -o "$stripped_tmp" "$windows_exe"
  stripped=$(stat -c %s "$stripped_tmp")
  rm -f "$stripped_tmp"
  printf '  %-40s %s bytes (%s KiB)\n' "tk930s-updater.exe as built" "$size" "$((size / 1024))"
  printf '  %-40s %s bytes (%s KiB)\n' "tk930s-updater.exe stripped" "$stripped" "$((stripped / 1024))"
  ((size < 512 * 1024)) && ok=1
else
  printf '  %-40s %s\n' "tk930s-updater.exe" "not built (no mingw-w64 i686 compiler)"
fi
exe_met=$ok
echo "Footprint targets"
printf '  %-40s %s\n' "peak memory under 16 MiB" "$(met "$peak_met")"
printf '  %-40s %s\n' "tk930s-updater.exe under 512 KiB" "$(met "$exe_met")"
echo
echo "Full output: $results/bench.txt, $results/bench.json"
