# Every register read of the product ends with TASK ABORTED: the report goes
# on as with any failed read of 0x00F7, and nothing is written over that
# register's other bits (host-after.sh).
. /rig/lib.sh
rig_sg_node 0 >/dev/null || fail "no sg node"
rig_updater report "" B
[ "$(cat /tmp/report.status)" = 0 ] || fail "mode B exited $(cat /tmp/report.status)"
for line in "USB Descriptor:" " VID       :0x3A7C" "Tavik FW (CURRENT):" " VER : 3.20.12.5"; do
  rig_expect_line report "$line"
done
echo "reported with every register read aborted"
