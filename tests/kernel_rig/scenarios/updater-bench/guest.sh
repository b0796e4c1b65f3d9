# Timings, all in one boot: one whole mode-A update (wall time); then the
# SG_IO transport's round trip per command, in the process, for a 4 KiB
# flash read, a 4 KiB flash write and a register read; then sg_raw for the
# same 4 KiB read, per run less a run that stops before sending.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
start=$(rig_uptime)
printf 'y\n' | tk930s-updater A >/tmp/update.out 2>/tmp/update.err || fail "mode A failed"
echo "bench update-wall: $(awk -v a="$start" -v b="$(rig_uptime)" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms"
grep -qx "Success Firmware update!!" /tmp/update.out || { cat /tmp/update.out; fail "the update did not succeed"; }
tk930s-sg-roundtrip "$sg" 100 >/tmp/probe || { cat /tmp/probe; fail "the probe failed"; }
sed 's/^/bench /' /tmp/probe
per_run() {
  start=$(rig_uptime)
  for i in $(seq 50); do sg_raw "$@" >/dev/null 2>&1; done
  awk -v a="$start" -v b="$(rig_uptime)" 'BEGIN { printf "%.2f", (b - a) * 1000 / 50 }'
}
idle=$(per_run -e "$sg" $(rig_flash_cdb "00 00 10 00" 01))
busy=$(per_run -r 4096 -o /dev/null "$sg" $(rig_flash_cdb "00 00 10 00" 01))
echo "bench sg_raw flash-read-4k: $busy ms per run, $idle ms without the command"
