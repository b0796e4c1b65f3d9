# SIGTERM to --all --yes A while all three products are in their writes: the
# signal waits until every run has written, verified and restored its
# product and closed its bridge access; then one line says it was held back
# and the process ends by SIGTERM.
. /rig/lib.sh
for device in 0 1 2; do
  sg=$(rig_sg_node "$device") || fail "device $device has no sg node"
  eval "sg$device=$sg"
done
( rig_wait 60 sh -c '[ "$(grep -c "Firmware Writing..." /tmp/all.out)" -ge 3 ]' ||
    { echo "the three runs did not all begin writing" >/tmp/all.sent; exit 1; }
  kill -TERM "$(pidof tk930s-updater)" && echo sent >/tmp/all.sent ) &
tk930s-updater --all --yes A <&- >/tmp/all.out 2>/tmp/all.err
echo $? >/tmp/all.status
wait
cat /tmp/all.out; head -c 2000 /tmp/all.err; echo
[ "$(cat /tmp/all.sent)" = sent ] || fail "SIGTERM not sent: $(cat /tmp/all.sent)"
echo "SIGTERM sent while the three runs were writing"
[ "$(cat /tmp/all.status)" = 143 ] || fail "exit $(cat /tmp/all.status), expected 143 (SIGTERM)"
held="The interrupt was held back until the device was safe."
[ "$(grep -cxF "$held" /tmp/all.out)" = 1 ] || fail "the held line is not there once"
[ "$(tail -n 1 /tmp/all.out)" = "$held" ] || fail "the held line is not the last"
for device in 0 1 2; do
  eval "sg=\$sg$device"
  grep -qxF "$sg: Success Firmware update!!" /tmp/all.out || fail "$sg's update did not finish"
  grep -qxF "$sg: Success Restore CIS Info" /tmp/all.out || fail "$sg's CIS block was not restored"
done
echo "held back until the three were updated and restored, ended by SIGTERM"
