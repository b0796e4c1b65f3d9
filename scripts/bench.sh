#!/usr/bin/env bash
# Builds and runs the benchmarks and prints a short table: the product scan
# against the size of the device tree and the number of CD-ROM letters, an
# update's own time against the device's, the Linux program's sysfs finder
# against a bare walk of the class directory, the peak memory of a whole
# update run of the Linux program and the size of tk930s-updater.exe; and
# draws the scan and the finder as SVG pictures beside the results. Not
# part of the test command.
#
# Usage: scripts/bench.sh [benchmark flags]
#   e.g. --device_flash_chunk_ms=11.2 (page programs only, no erase),
#        --rounds=5, --benchmark_repetitions=5, --benchmark_filter=update
# Builds: build/bench (preset bench), build/bench-win (preset windows with
# the generated test image allowed; it is only measured, never run).
# Full output: build/bench/results/ (bench.txt, bench.json, sysfs.txt, the
# pictures scan.svg and sysfs.svg and their data). JOBS=N limits the builds
# to N parallel jobs (default: every core); the benchmarks run one at a time.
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

echo "Running the benchmarks (about five minutes) ..." >&2
bench_rc=0
# Three rounds, each with every case's repetitions in random order (the
# tree sizes interleaved), so that a change of the machine's load hits
# every case alike; the summary takes each case's median per round and
# judges the median of those. bench.json holds the last round.
"$bench" --rounds=3 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --plot_data="$results/scan.dat" \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json "$@" \
  >"$results/bench.txt" 2>&1 || bench_rc=$?

# The Linux program's sysfs finder against a bare walk of the class
# directory, over trees the program builds in the temporary directory.
sysfs_rc=0
build/bench/bin/tk930s-sysfs-bench --rounds=15 --data="$results/sysfs.dat" \
  >"$results/sysfs.txt" 2>&1 || sysfs_rc=$?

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

echo "Sysfs finder (the Linux program), against a bare walk of class/scsi_generic"
sysfs_ratio=""
if [[ $sysfs_rc == 0 ]]; then
  sed -n '2,$p' "$results/sysfs.txt"
  sysfs_ratio=$(sed -n 's/^sysfs finder\/bare walk at 10k: \([0-9.]*\)$/\1/p' "$results/sysfs.txt")
else
  echo "  the sysfs benchmark failed (exit status $sysfs_rc):"
  tail -n 5 "$results/sysfs.txt"
fi
sysfs_met=0
if [[ -n $sysfs_ratio ]] && awk -v r="$sysfs_ratio" 'BEGIN { exit !(r <= 5) }'; then sysfs_met=1; fi
printf '  %-40s %s\n' "sysfs finder/bare walk at 10k at most 5" "$(met "$sysfs_met")"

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

# The pictures: scan time against the tree's size, one line per tree shape
# and letter count; the finder and the bare walk against the sg nodes.
pictures=""
if command -v gnuplot >/dev/null 2>&1; then
  if [[ -s $results/scan.dat ]]; then
    (cd "$results" && gnuplot) <<'PLOT' && pictures+=" $results/scan.svg"
set terminal svg size 900,520 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set output "scan.svg"
set title "Product scan: CPU time per scan against the device tree's nodes"
set xlabel "device-tree nodes"
set ylabel "CPU ms per scan"
set logscale xy
set xrange [700:140000]
set grid
set key top left
shapes = "wide bushy deep bushy-walk"
rows(shape, letters) = sprintf("< awk '$1 == \"%s\" && $2 == %d' scan.dat", shape, letters)
plot for [i = 1:4] rows(word(shapes, i), 1) using 3:4 with linespoints lc i dt 1 pt 7 \
       title sprintf("%s, 1 letter", word(shapes, i)), \
     for [i = 1:4] rows(word(shapes, i), 23) using 3:4 with linespoints lc i dt 2 pt 5 \
       title sprintf("%s, 23 letters", word(shapes, i))
PLOT
  fi
  if [[ -s $results/sysfs.dat ]]; then
    (cd "$results" && gnuplot) <<'PLOT' && pictures+=" $results/sysfs.svg"
set terminal svg size 900,520 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set output "sysfs.svg"
set title "Sysfs finder against a bare walk of class/scsi_generic"
set xlabel "sg nodes (half disks, half CD-ROMs)"
set ylabel "ms per search (median of the rounds)"
set grid
set key top left
plot "sysfs.dat" using 1:2 with linespoints pt 7 title "FindProductInSysfs", \
     "sysfs.dat" using 1:3 with linespoints pt 5 title "bare walk (getdents64, fstatat)"
PLOT
  fi
else
  echo "(no gnuplot: no pictures drawn; scripts/install-deps.sh bench installs it)"
fi

echo
echo "Full output: $results/bench.txt, $results/bench.json, $results/sysfs.txt"
[[ -z $pictures ]] || echo "Pictures:$pictures"
