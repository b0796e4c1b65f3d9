# Unattended options through the kernel: the product that is not on sr0,
# chosen with --device; its flash and CIS block read back with sg_raw
# before the run; the run with --yes --json --backup --log, standard input
# closed; the backup's bytes against the read-back, the report and the log.
# Then a --device that is not the product. host-after.sh checks that the
# other product got no vendor command.
. /rig/lib.sh
first= second=
for i in 0 1; do
  sr=$(rig_sg_node "$i" sr) || fail "device $i has no sr node"
  case $sr in /dev/sr0) first=$i ;; *) second=$i ;; esac
done
[ -n "$first" ] && [ -n "$second" ] || fail "no device on sr0"
sg=$(rig_sg_node "$second") || fail "device $second has no sg node"
echo "chosen: device $second ($sg)"
before=$( [ "$second" = 0 ] && echo 3.20.12.5 || echo 3.20.11.0 )

# The read-back: the eight 4 KiB chunks of the flash, then the CIS block.
rig_read_back "$sg" /tmp/readback.bin cis

tk930s-updater --yes --json --backup /tmp/b.bin --log /tmp/u.log --device "$sg" A \
  <&- >/tmp/run.out 2>/tmp/run.err
status=$?
echo "--- tk930s-updater --yes --json --backup --log --device $sg A (exit $status)"
cat /tmp/run.out /tmp/run.err /tmp/u.log
[ "$status" = 0 ] || fail "the unattended update exited $status"
[ "$(head -c 8 /tmp/b.bin)" = TK930SBK ] || fail "the backup has no magic"
[ "$(stat -c %s /tmp/b.bin)" = 33152 ] || fail "the backup is $(stat -c %s /tmp/b.bin) bytes"
tail -c +129 /tmp/b.bin >/tmp/b-bytes
cmp /tmp/b-bytes /tmp/readback.bin || fail "the backup differs from the sg_raw read-back"
echo "backup: the flash and the CIS block as sg_raw read them before the run"
for field in '"outcome":"updated"' '"exitStatus":0' "\"versionBefore\":\"$before\"" \
             '"versionAfter":"3.20.13.3"' '"cisRestored":true' '"backupSaved":true'; do
  grep -qF "$field" /tmp/run.out || fail "the report has no $field"
done
[ "$(wc -l </tmp/run.out)" = 1 ] || fail "standard output holds more than the report"
grep -qxF "Success Restore CIS Info" /tmp/run.err || fail "no console line on standard error"
grep -q "Yes or no?" /tmp/run.err && fail "a question was asked on the terminal"
grep -qE '^[0-9-]{10}T[0-9:]{8}Z outcome: updated, exit status 0$' /tmp/u.log || fail "no outcome in the log"

tk930s-updater --yes --device /dev/null B <&- >/tmp/none.out 2>/tmp/none.err
status=$?
[ "$status" = 3 ] || fail "a --device that is not the product exited $status"
[ "$(cat /tmp/none.err)" = 'tk930s-updater: device "/dev/null" is not the product' ] ||
  fail "not the product: $(cat /tmp/none.err)"
echo "--device /dev/null: one line, status 3"
