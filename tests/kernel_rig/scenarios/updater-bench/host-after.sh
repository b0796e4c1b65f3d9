# Checks what the device saw, then turns the guest's timings into the
# benchmark's ratios: per round the update's wall time over the floor's
# (min, median, max), and per command kind the median over the paired
# rounds of the program's command path over raw SG_IO.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)

# Every run of the update and of both floors sent the update's vendor
# commands, in order: those of the same procedure on the emulated machine's
# default product (the rig's product). The recording, the three warm-up
# runs and three runs per round: a product that a reset missed would have
# answered the update otherwise.
rounds=$(grep -c '^rig: | bench round ' console.txt || true)
[[ $rounds -ge 15 ]] || fail "only $rounds rounds in the console"
echo y | TK930S_EMULATED_LOG=emulated.json "$root/build/host/bin/tk930s-updater-emulated" A >/dev/null 2>&1
vendor='[.commands[] | select(.cdb | startswith("EE")) | .cdb + ":" + .dir + ":" + (.dataLength | tostring)] | join(" ")'
update=$(jq -r "$vendor" emulated.json)
jq -r "$vendor" device0.log.json >device.vendor
runs=$(awk -v one="$update" '{ n += gsub(one, "") } END { print n + 0 }' device.vendor)
[[ $runs -eq $((3 * rounds + 4)) ]] || fail "the update's commands were sent $runs times, not $((3 * rounds + 4))"
echo "the device saw the update's $(wc -w <<<"$update") vendor commands $runs times, in order"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The rounds' fields: update, floor and fair floor wall time, then
# processor time.
sed -n 's/^rig: | bench round [0-9]*: update \([0-9.]*\) ms, floor \([0-9.]*\) ms, fair floor \([0-9.]*\) ms; processor time update \([0-9.]*\) ms, floor \([0-9.]*\) ms, fair floor \([0-9.]*\) ms$/\1 \2 \3 \4 \5 \6/p' \
  console.txt >rounds.txt
[[ $(wc -l <rounds.txt) -eq $rounds ]] || fail "a round's timings are missing"
awk '{ printf "%.4f\n", $1 / $2 }' rounds.txt >ratios
awk '{ printf "%.4f\n", $1 / $3 }' rounds.txt >fair-ratios
column() { awk -v n="$1" '{ print $n }' rounds.txt | median; }
printf 'summary: update/floor: min %.3f, median %.3f, max %.3f (%d rounds; medians %.1f ms / %.1f ms)\n' \
  "$(sort -g ratios | head -1)" "$(median <ratios)" "$(sort -g ratios | tail -1)" "$rounds" \
  "$(column 1)" "$(column 2)"
printf 'summary: update/fair-floor: min %.3f, median %.3f, max %.3f (%d rounds; medians %.1f ms / %.1f ms)\n' \
  "$(sort -g fair-ratios | head -1)" "$(median <fair-ratios)" "$(sort -g fair-ratios | tail -1)" "$rounds" \
  "$(column 1)" "$(column 3)"
printf 'summary: processor time, medians: update %.2f ms, floor %.2f ms, fair floor %.2f ms; beyond the fair floor %.2f ms (median of the rounds)\n' \
  "$(column 4)" "$(column 5)" "$(column 6)" "$(awk '{ printf "%.4f\n", $4 - $6 }' rounds.txt | median)"
# The processor time, which the guest's kernel accounts exactly: the
# difference between a round's two runs spreads about a tenth as far as
# their wall times' difference (quartiles 3 to 8 ms apart, against 27 to
# 85 in three runs), the steadier measure of what the update spends beyond the
# floor.
printf 'aside, processor time in the guest: beyond the bare floor %.2f ms (median of the rounds)\n' \
  "$(awk '{ printf "%.4f\n", $4 - $5 }' rounds.txt | median)"

# Per kind: the median over the paired rounds of the program's path over
# raw SG_IO; as an aside, the same from the loops in separate processes.
pair_ratio() {  # KIND
  sed -n 's/^rig: | bench [0-9]* pair '"$1"': probe \([0-9.]*\) ms, floor \([0-9.]*\) ms per command.*/\1 \2/p' console.txt |
    awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' | median
}
loop_ratio() {  # KIND
  sed -n 's/^rig: | bench loop \([0-9]*\) \(sgio\|floor\) '"$1"': \([0-9.]*\) ms per command.*/\1 \2 \3/p' console.txt |
    awk '{ t[$1 " " $2] = $3; r[$1] = 1 } END { for (i in r) if (t[i " floor"] > 0) printf "%.4f\n", t[i " sgio"] / t[i " floor"] }' |
    median
}
ratios=()
for kind in flash-read-4k flash-write-4k register-read; do
  ratios+=("$(pair_ratio "$kind")" "$(loop_ratio "$kind")")
done
for ratio in "${ratios[@]}"; do [[ -n $ratio ]] || fail "loop timings missing from the console"; done
printf 'summary: per command, probe/floor: read %.3f, write %.3f, register %.3f (medians of %d paired rounds)\n' \
  "${ratios[0]}" "${ratios[2]}" "${ratios[4]}" "$(grep -c '^rig: | bench [0-9]* pair flash-read-4k' console.txt)"
printf 'aside, in separate processes: read %.3f, write %.3f, register %.3f (medians of %d rounds)\n' \
  "${ratios[1]}" "${ratios[3]}" "${ratios[5]}" "$(grep -c '^rig: | bench loop [0-9]* sgio flash-read-4k' console.txt)"

# The picture of the ratio lines, beside the console: each round's update
# over the bare and over the fair floor, in the order the rounds ran.
if command -v gnuplot >/dev/null 2>&1; then
  paste ratios fair-ratios | awk '{ print NR, $1, $2 }' >ratios.dat
  gnuplot <<'PLOT' || fail "gnuplot could not draw the rounds"
set terminal svg size 800,450 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set output "updater-bench.svg"
set title "updater-bench: the update's wall time over the floors', per round"
set xlabel "round"
set ylabel "update / floor"
set key below horizontal
set grid ytics
plot "ratios.dat" using 1:2 with points pt 7 ps 0.5 title "update / bare floor", \
     "ratios.dat" using 1:3 with points pt 5 ps 0.5 title "update / fair floor", \
     1.03 with lines dashtype 2 lc rgb "gray40" title "goal 1.03"
PLOT
  echo "the rounds drawn in $PWD/updater-bench.svg"
fi
