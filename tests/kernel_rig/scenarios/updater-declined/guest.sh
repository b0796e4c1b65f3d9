# Mode A answered No, and mode A with its input at an end (which answers
# No): the update is cancelled both times. host-after.sh checks that no
# flash or CIS write reached the device.
. /rig/lib.sh
rig_updater declined "n\n" A
rig_expect_line declined "Update canceled."
[ "$(cat /tmp/declined.status)" = 0 ] || fail "exit $(cat /tmp/declined.status)"
rig_updater closed "" A
rig_expect_line closed "Update canceled."
grep -q "(end of input: no)" /tmp/closed.err || fail "the end of input was not taken as No"
echo "cancelled twice"
