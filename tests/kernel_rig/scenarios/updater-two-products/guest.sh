# Two products: the program takes the first in the order of their sr nodes
# and updates it; the other one is not touched (host-after.sh).
. /rig/lib.sh
first= second=
for i in 0 1; do
  sr=$(rig_sg_node "$i" sr) || fail "device $i has no sr node"
  echo "device $i: $sr, $(rig_sg_node "$i")"
  case $sr in /dev/sr0) first=$i ;; *) second=$i ;; esac
done
[ -n "$first" ] && [ -n "$second" ] || fail "no device on sr0"
echo "first: device $first"
expected=$( [ "$first" = 0 ] && echo 3.20.12.5 || echo 3.20.11.0 )
rig_updater update "y\n" A
rig_expect_line update "Firmware Version (CURRENT):$expected"
rig_expect_line update "Success Firmware update!!"
echo "updated the product on sr0 (device $first)"
