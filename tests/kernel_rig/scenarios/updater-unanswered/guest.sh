# The product stops answering in the middle of the chunk writes: the run
# reports the failure and ends (the retry question answered No), and the
# next mode-A run repairs the product.
. /rig/lib.sh
start=$(rig_uptime)
rig_updater failed "y\nn\n" A
echo "failed run took $(rig_elapsed "$start")"
[ "$(cat /tmp/failed.status)" = 0 ] || fail "exit $(cat /tmp/failed.status)"
rig_expect_line failed "Fail Firmware update!!"
grep -q "Success Firmware update!!" /tmp/failed.out && fail "a failed update reported success"
dmesg | grep -c -i 'reset' | sed 's/^/kernel resets: /'
rig_updater repaired "y\n" A
rig_expect_line repaired "Success Firmware update!!"
rig_expect_line repaired "Success Restore CIS Info"
rig_updater after "" B
rig_expect_line after " VER : 3.20.13.3"
echo "repaired by the next run"
