# Checks what the device saw, then turns the guest's timings into the
# benchmark's ratios: per round the update's wall time over the floor's
# (min, median, max), and per command kind the median over the paired
# rounds of the program's command path over raw SG_IO.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)

# Every run of the update and of the floor sent the update's vendor
# commands, in order: those of the same procedure on the emulated machine's
# default product (the rig's product). The recording, the two warm-up runs
# and two runs per round: a product that a reset missed would have answered
# the update otherwise.
rounds=$(grep -c '^rig: | bench round ' console.txt || true)
[[ $rounds -ge 15 ]] || fail "only $rounds rounds in the console"
echo y | TK930S_EMULATED_LOG=emulated.json "$root/build/host/bin/tk930s-updater-emulated" A >/dev/null 2>&1
vendor='[.commands[] | select(.cdb | startswith("EE")) | .cdb + ":" + .dir + ":" + (.dataLength | tostring)] | join(" ")'
update=$(jq -r "$vendor" emulated.json)
jq -r "$vendor" device0.log.json >device.vendor
runs=$(awk -v one="$update" '{ n += gsub(one, "") } END { print n + 0 }' device.vendor)
[[ $runs -eq $((2 * rounds + 3)) ]] || fail "the update's commands were sent $runs times, not $((2 * rounds + 3))"
echo "the device saw the update's $(wc -w <<<"$update") vendor commands $runs times, in order"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The rounds' fields: update and floor wall time, then processor time.
sed -n 's/^rig: | bench round [0-9]*: update \([0-9.]*\) ms, floor \([0-9.]*\) ms; processor time update \([0-9.]*\) ms, floor \([0-9.]*\) ms$/\1 \2 \3 \4/p' \
  console.txt >rounds.txt
[[ $(wc -l <rounds.txt) -eq $rounds ]] || fail "a round's timings are missing"
awk '{ printf "%.4f\n", $1 / $2 }' rounds.txt >ratios
column() { awk -v n="$1" '{ print $n }' rounds.txt | median; }
printf 'summary: update/floor: min %.3f, median %.3f, max %.3f (%d rounds; medians %.1f ms / %.1f ms)\n' \
  "$(sort -g ratios | head -1)" "$(median <ratios)" "$(sort -g ratios | tail -1)" "$rounds" \
  "$(column 1)" "$(column 2)"
# The processor time, which the guest's kernel accounts exactly: the
# difference between a round's two runs spreads about a tenth as far as
# their wall times' difference (quartiles 3 to 8 ms apart, against 27 to
# 85 in three runs), the steadier measure of what the update spends beyond the
# floor.
printf 'aside, processor time in the guest: update %.1f ms, floor %.1f ms (medians); beyond the floor %.2f ms (median of the rounds)\n' \
  "$(column 3)" "$(column 4)" "$(awk '{ printf "%.4f\n", $3 - $4 }' rounds.txt | median)"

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
