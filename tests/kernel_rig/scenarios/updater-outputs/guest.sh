# Through the kernel: a log named as the image file is refused before
# anything is sent or created, and a backup taken through a flash read that
# came back altered holds what the product held. The flash and the CIS
# block are read back with sg_raw before and after.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"

rig_read_back "$sg" /tmp/before.bin cis

# A log over the image file: one line, status 2, the image and the product
# as they were.
cp /rig/image.bin /tmp/new.bin
tk930s-updater --yes --json --log /tmp/new.bin --device "$sg" C /tmp/new.bin \
  <&- >/tmp/log.out 2>/tmp/log.err
status=$?
echo "--- --log /tmp/new.bin C /tmp/new.bin (exit $status)"
cat /tmp/log.out /tmp/log.err
[ "$status" = 2 ] || fail "a log over the image exited $status"
[ "$(cat /tmp/log.err)" = 'tk930s-updater: log "/tmp/new.bin" cannot be used: it is the image file' ] ||
  fail "the log over the image: $(cat /tmp/log.err)"
[ ! -s /tmp/log.out ] || fail "a report was printed"
cmp /rig/image.bin /tmp/new.bin || fail "the image file was changed"
rig_read_back "$sg" /tmp/unchanged.bin cis
cmp /tmp/before.bin /tmp/unchanged.bin || fail "the product changed"
echo "log over the image: refused, the image and the product as they were"

# A backup through a first read that flips a byte: the chunk is read again
# until two reads agree, and the backup holds the flash sg_raw read.
tk930s-updater --yes --json --backup /tmp/b.bin --device "$sg" A <&- >/tmp/b.out 2>/tmp/b.err
status=$?
echo "--- --backup /tmp/b.bin A (exit $status)"
cat /tmp/b.out /tmp/b.err
[ "$status" = 0 ] || fail "the update with a backup exited $status"
grep -qF '"backupSaved":true' /tmp/b.out || fail "no backup saved"
grep -qF '"versionBefore":"3.20.12.5"' /tmp/b.out || fail "the version before is not 3.20.12.5"
tail -c +129 /tmp/b.bin >/tmp/b-bytes
cmp /tmp/b-bytes /tmp/before.bin || fail "the backup differs from the sg_raw read-back"
rig_read_back "$sg" /tmp/after.bin cis
cmp -s /tmp/after.bin /tmp/before.bin && fail "the flash was not updated"
tail -c 256 /tmp/after.bin >/tmp/cis-after
tail -c 256 /tmp/before.bin >/tmp/cis-before
cmp /tmp/cis-after /tmp/cis-before || fail "the CIS block changed"
echo "backup: the flash and the CIS block as sg_raw read them, though the first read was altered"
