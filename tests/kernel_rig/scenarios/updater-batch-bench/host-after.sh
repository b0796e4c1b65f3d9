# Checks what each device saw, then turns the guest's timings into the
# batch figures: per round the time of 4 and of 11 products at once over
# that of one (min, median, max), and the update's time over the floor's
# at 11; draws both against the batch size.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)
products=11

# The rounds' fields: round, size, update and floor wall time, their
# processor time, the guest's busy time during each.
sed -n 's/^rig: | batch round \([0-9]*\) size \([0-9]*\): update \([0-9.]*\) ms, floor \([0-9.]*\) ms; processor time update \([0-9.]*\) ms, floor \([0-9.]*\) ms; guest busy update \([0-9]*\) ms, floor \([0-9]*\) ms$/\1 \2 \3 \4 \5 \6 \7 \8/p' \
  console.txt >rounds.txt
rounds=$(awk '$2 == 1' rounds.txt | wc -l)
[[ $rounds -ge 4 ]] || fail "only $rounds rounds in the console"
for n in 4 11; do
  [[ $(awk -v n="$n" '$2 == n' rounds.txt | wc -l) -eq $rounds ]] || fail "a round's timings of $n are missing"
done

# Every update and every floor replay sent the update's vendor commands to
# each product of its batch, in order: those of the same procedure on the
# emulated machine's default product (the rig's products are the same).
# Product 0 is in every batch, 1 to 3 in those of 4 and 11, the rest in
# those of 11; each size ran once as a warm-up and once a round, update
# and floor, and the recording ran once on every product. A product that a
# reset missed would have answered the update otherwise, one that was on
# the bus when it should not have been would have seen more.
echo y | TK930S_EMULATED_LOG=emulated.json "$root/build/host/bin/tk930s-updater-emulated" A >/dev/null 2>&1
vendor='[.commands[] | select(.cdb | startswith("EE")) | .cdb + ":" + .dir + ":" + (.dataLength | tostring)] | join(" ")'
update=$(jq -r "$vendor" emulated.json)
for i in $(seq 0 $((products - 1))); do
  if ((i == 0)); then sizes=3; elif ((i < 4)); then sizes=2; else sizes=1; fi
  expected=$((1 + 2 * sizes * (rounds + 1)))
  jq -r "$vendor" "device$i.log.json" >"device$i.vendor"
  runs=$(awk -v one="$update" '{ n += gsub(one, "") } END { print n + 0 }' "device$i.vendor")
  [[ $runs -eq $expected ]] || fail "device $i saw the update's commands $runs times, not $expected"
  version=$(jq -r '.products[0].flashVersion' "device$i.log.json")
  [[ $version == 3.20.13.3 ]] || fail "device $i ends at $version, not 3.20.13.3"
done
echo "each device saw the update's $(wc -w <<<"$update") vendor commands once per run of its batches, in order, and ends at 3.20.13.3"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Per round: the size's time over that of one product, update and floor.
ratio_of() {  # N COLUMN (3: update, 4: floor)
  awk -v n="$1" -v c="$2" '$2 == 1 { one[$1] = $c } $2 == n { many[$1] = $c }
    END { for (r in many) printf "%.4f\n", many[r] / one[r] }' rounds.txt
}
line() {  # LABEL FILE
  printf '%s: min %.3f, median %.3f, max %.3f\n' "$1" "$(sort -g "$2" | head -1)" "$(median <"$2")" "$(sort -g "$2" | tail -1)"
}
ratio_of 4 3 >batch4; ratio_of 11 3 >batch11
ratio_of 4 4 >floor4; ratio_of 11 4 >floor11
awk '$2 == 11 { printf "%.4f\n", $3 / $4 }' rounds.txt >update-floor11
echo "summary: $(line "batch 4/1" batch4)"
echo "summary: $(line "batch 11/1" batch11)"
printf 'summary: batch update/floor at 11: median %.3f\n' "$(median <update-floor11)"
column() { awk -v n="$1" -v c="$2" '$2 == n { print $c }' rounds.txt | median; }
printf 'aside, the floor at once: %s; %s\n' "$(line "4/1" floor4)" "$(line "11/1" floor11)"
printf 'aside, medians of %d rounds, update / floor: 1 product %.1f / %.1f ms, 4 %.1f / %.1f ms, 11 %.1f / %.1f ms\n' \
  "$rounds" "$(column 1 3)" "$(column 1 4)" "$(column 4 3)" "$(column 4 4)" "$(column 11 3)" "$(column 11 4)"
printf 'aside, processor time of the program / the guest busy, update and floor: 1 product %.1f / %.0f and %.1f / %.0f ms, 11 %.1f / %.0f and %.1f / %.0f ms\n' \
  "$(column 1 5)" "$(column 1 7)" "$(column 1 6)" "$(column 1 8)" "$(column 11 5)" "$(column 11 7)" "$(column 11 6)" "$(column 11 8)"

# The picture, beside the console: each size's median time, with the
# lowest and highest round, for the update and its floor.
if command -v gnuplot >/dev/null 2>&1; then
  for n in 1 4 11; do
    printf '%s' "$n"
    for c in 3 4; do
      values=$(awk -v n="$n" -v c="$c" '$2 == n { print $c }' rounds.txt)
      printf ' %s %s %s' "$(median <<<"$values")" "$(sort -g <<<"$values" | head -1)" "$(sort -g <<<"$values" | tail -1)"
    done
    echo
  done >batch.dat
  gnuplot <<'PLOT' || fail "gnuplot could not draw the batches"
set terminal svg size 800,450 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set output "updater-batch-bench.svg"
set title "updater-batch-bench: products updated at once, flash time 56.2/0.7/45.7 ms"
set xlabel "products at once (N)"
set ylabel "wall time of the batch (ms)"
set xtics (1, 4, 11)
set xrange [0:12]
set yrange [0:*]
set key below horizontal
set grid ytics
stats "batch.dat" every ::0::0 using 2 nooutput
one = STATS_min
plot "batch.dat" using 1:2:3:4 with yerrorlines pt 7 title "tk930s-updater --all (median, min-max)", \
     "batch.dat" using 1:5:6:7 with yerrorlines pt 5 title "floor: N replays at once (median, min-max)", \
     one * 1.10 with lines dashtype 2 lc rgb "gray40" title "goal: 1.10 x one product's update"
PLOT
  echo "the batches drawn in $PWD/updater-batch-bench.svg"
fi
