# The Linux program against the product through the kernel: the report of
# the old version with the INQUIRY fields sg_inq sees, the update answered
# yes, the report of the new version, and mode A once more, which finds the
# firmware already applied. host-after.sh checks the saved flash and CIS.
. /rig/lib.sh
# The dialogs in Japanese, as a Japanese locale asks for them.
export LANG=ja_JP.UTF-8
sg=$(rig_sg_node 0) || fail "no sg node"

rig_updater report1 "" B
[ "$(cat /tmp/report1.status)" = 0 ] || fail "mode B exited $(cat /tmp/report1.status)"
for line in "USB Descriptor:" " VID       :0x3A7C" " PID       :0x01D6" " bcdDevice :0x0100" \
            "ODD Info:" " VER : 3.20.12.5"; do
  rig_expect_line report1 "$line"
done
# The INQUIRY fields of the report against sg_inq's for the same node.
sg_inq "$sg" >/tmp/inq 2>&1 || { cat /tmp/inq; fail "sg_inq failed"; }
field() { sed -n "s/^ *$1: *//p" /tmp/inq | sed 's/ *$//'; }
ours() { sed -n "s/^ $1://p" /tmp/report1.out | sed 's/ *$//'; }
for pair in "VID:Vendor identification" "PID:Product identification" "REV:Product revision level"; do
  mine=$(ours "${pair%%:*}") theirs=$(field "${pair#*:}")
  [ -n "$mine" ] && [ "$mine" = "$theirs" ] || fail "${pair%%:*} '$mine', sg_inq '$theirs'"
done
echo "INQUIRY fields as sg_inq prints them: $(ours VID) / $(ours PID) / $(ours REV)"

rig_updater update "y\n" A
[ "$(cat /tmp/update.status)" = 0 ] || fail "mode A exited $(cat /tmp/update.status)"
for line in "Firmware Version (CURRENT):3.20.12.5" "FW update execute." "Success Firmware update!!" \
            "Success Restore CIS Info"; do
  rig_expect_line update "$line"
done
grep -q "Yes or no?" /tmp/update.err || fail "the question was not asked on the terminal"
grep -qxF "ファームウェアの更新が完了しました。" /tmp/update.err || fail "no completion notice in UTF-8"
# Printed as the program holds it: the guest has no code page converter
# modules that the program could have loaded.
converters=$(find / -xdev -name '*gconv*' 2>/dev/null)
[ -z "$converters" ] || fail "converter modules in the guest: $converters"

rig_updater report2 "" B
rig_expect_line report2 " VER : 3.20.13.3"
rig_updater again "y\n" A
rig_expect_line again "Firmware Version (CURRENT):3.20.13.3"
rig_expect_line again "The latest firmware has already been applied."
grep -q "FW update execute." /tmp/again.out && fail "mode A wrote the firmware a second time"
echo "updated: 3.20.12.5 -> 3.20.13.3, mode A then finds it applied"
