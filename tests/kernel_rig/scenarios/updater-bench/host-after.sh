# The two ratios. (1) Our SG_IO transport's time per 4 KiB vendor read
# against sg_raw's (its time per run less a run that sends nothing).
# (2) The mode-A update's wall time against the sum of its commands' round
# trips and the pauses it makes: the commands and pauses are those of the
# same procedure on the emulated machine's default product (the rig's
# product), checked against the vendor commands the device saw; each
# command counts with the probe's time for its kind (4 KiB in, 4 KiB out,
# anything smaller as a register read).
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)
value() { sed -n "s/^rig: | bench $1: \([0-9.]*\) ms.*/\1/p" console.txt; }
read4k=$(value sgio\ flash-read-4k) write4k=$(value sgio\ flash-write-4k) small=$(value sgio\ register-read)
wall=$(value update-wall)
raw=$(sed -n 's/^rig: | bench sg_raw flash-read-4k: \([0-9.]*\) ms per run, \([0-9.]*\) ms.*/\1 \2/p' console.txt)
[[ -n $read4k && -n $write4k && -n $small && -n $wall && -n $raw ]] || fail "timings missing from the console"
read -r busy idle <<<"$raw"

echo y | TK930S_EMULATED_LOG=emulated.json "$root/build/host/bin/tk930s-updater-emulated" A >/dev/null 2>&1
vendor='[.commands[] | select(.cdb | startswith("EE")) | .cdb + ":" + .dir]'
jq -r "$vendor | .[]" emulated.json >emulated.vendor
# (a slice, not head: head ending the pipe early would fail it)
jq -r --argjson n "$(wc -l <emulated.vendor)" "$vendor | .[:\$n] | .[]" device0.log.json >device.vendor
cmp -s emulated.vendor device.vendor || fail "the device saw other vendor commands than the emulated run"
counts=$(jq -r '[.commands[] | if .dataLength == 4096 and .dir == "in" then "r" elif .dataLength == 4096 and .dir == "out" then "w" else "s" end] | group_by(.) | map("\(.[0])=\(length)") | join(" ")' emulated.json)
pauses=$(jq '[.pauses[]] | add // 0' emulated.json)
awk -v counts="$counts" -v r="$read4k" -v w="$write4k" -v s="$small" -v p="$pauses" -v wall="$wall" \
    -v busy="$busy" -v idle="$idle" -v ours="$read4k" 'BEGIN {
  n = split(counts, kinds, " ")
  for (i = 1; i <= n; i++) { split(kinds[i], kv, "="); count[kv[1]] = kv[2] }
  sum = count["r"] * r + count["w"] * w + count["s"] * s + p
  printf "4 KiB vendor read: SG_IO transport %.2f ms per command, sg_raw %.2f ms (%.2f per run less %.2f): ratio %.2f\n", ours, busy - idle, busy, idle, ours / (busy - idle)
  printf "mode-A update: wall %d ms; %d reads, %d writes, %d other commands, %d ms of pauses: sum %.0f ms: ratio %.2f\n", wall, count["r"], count["w"], count["s"], p, sum, wall / sum
}'
