# Through the kernel: --all --yes A updates every product at once; the one
# whose flash never verifies ends update-failed and the batch with status 6;
# then --restore puts back on the first product the flash that sg_raw read
# before the update, from the backup the batch took.
. /rig/lib.sh
for device in 0 1 2; do
  sg=$(rig_sg_node "$device") || fail "device $device has no sg node"
  eval "sg$device=$sg"
done

rig_read_back "$sg0" /tmp/before0.bin

mkdir /tmp/bk
tk930s-updater --all --yes --json --backup /tmp/bk A <&- >/tmp/all.out 2>/tmp/all.err
status=$?
echo "--- tk930s-updater --all --yes --json --backup /tmp/bk A (exit $status)"
cat /tmp/all.out
head -c 2000 /tmp/all.err; echo
[ "$status" = 6 ] || fail "the batch exited $status, not 6"
[ "$(grep -o '"outcome":"updated"' /tmp/all.out | wc -l)" = 2 ] || fail "not two updated"
[ "$(grep -o '"outcome":"update-failed"' /tmp/all.out | wc -l)" = 1 ] || fail "not one update-failed"
grep -qF '"exitStatus":6}' /tmp/all.out || fail "the batch's status is not 6"
for device in 0 1 2; do
  eval "sg=\$sg$device"
  grep -q "^$sg: Firmware Version (CURRENT):" /tmp/all.err || fail "no line of $sg's run"
done
[ "$(ls /tmp/bk | wc -l)" = 3 ] || fail "not three backups: $(ls /tmp/bk)"
echo "batch: two updated, one failed, status 6, three backups"

backup=$(ls /tmp/bk/"$(basename "$sg0")"-*.bin) || fail "no backup of $sg0"
tk930s-updater --yes --json --device "$sg0" --restore "$backup" <&- >/tmp/restore.out 2>/tmp/restore.err
status=$?
echo "--- tk930s-updater --device $sg0 --restore $backup (exit $status)"
cat /tmp/restore.out
[ "$status" = 0 ] || { cat /tmp/restore.err; fail "the restore exited $status"; }
grep -qF '"versionAfter":"3.20.12.5"' /tmp/restore.out || fail "not restored to 3.20.12.5"
rig_read_back "$sg0" /tmp/after0.bin
cmp /tmp/before0.bin /tmp/after0.bin || fail "the restored flash differs from what sg_raw read before"
echo "restore: the flash sg_raw read before the update, byte for byte"
