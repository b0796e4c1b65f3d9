# Through the kernel: --list names every product, with its sg node, sr node
# and USB device, its USB identity and its INQUIRY fields, and sends them
# nothing but INQUIRY (host-after.sh reads the devices' logs).
. /rig/lib.sh
tk930s-updater --list --json <&- >/tmp/list.out 2>/tmp/list.err
status=$?
echo "--- tk930s-updater --list --json (exit $status)"
cat /tmp/list.out /tmp/list.err
[ "$status" = 0 ] || fail "--list exited $status"
[ "$(grep -o '"sgNode":"/dev/sg[0-9]*"' /tmp/list.out | wc -l)" = 3 ] || fail "not three sg nodes"
[ "$(grep -o '"srNode":"/dev/sr[0-9]*"' /tmp/list.out | wc -l)" = 3 ] || fail "not three sr nodes"
[ "$(grep -o '"usbDevice":"/sys/devices/[^"]*"' /tmp/list.out | wc -l)" = 3 ] || fail "not three USB devices"
[ "$(grep -o '"vendorId":"3A7C"' /tmp/list.out | wc -l)" = 3 ] || fail "not three USB identities"
grep -qF '"product":"TK930S DVD"' /tmp/list.out || fail "the third product's INQUIRY is not there"
for i in 0 1 2; do
  sg=$(rig_sg_node "$i") || fail "device $i has no sg node"
  grep -qF "\"sgNode\":\"$sg\"" /tmp/list.out || fail "device $i ($sg) is not listed"
  grep -q "^$sg (/dev/sr[0-9]*, USB device /sys/devices/[^)]*): USB 3A7C:01D6 revision " /tmp/list.err ||
    fail "no console line for $sg"
done
echo "listed: three products, each with its sg and sr nodes and USB device"

# --device also takes a product's block node and its sysfs entry: the list
# then names that product alone, by its sg node.
sg=$(rig_sg_node 1) || fail "device 1 has no sg node"
sr=$(rig_sg_node 1 block) || fail "device 1 has no sr node"
for chosen in "$sr" "/sys/block/$(basename "$sr")"; do
  tk930s-updater --list --json --device "$chosen" <&- >/tmp/one.out 2>/tmp/one.err
  status=$?
  echo "--- tk930s-updater --list --json --device $chosen (exit $status)"
  cat /tmp/one.out
  [ "$status" = 0 ] || { cat /tmp/one.err; fail "--device $chosen exited $status"; }
  [ "$(grep -o '"sgNode":"[^"]*"' /tmp/one.out)" = "\"sgNode\":\"$sg\"" ] ||
    fail "--device $chosen does not list $sg alone"
done
echo "chosen by its block node $sr and by /sys/block: $sg alone"
