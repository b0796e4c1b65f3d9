# The product's node name taken by something else between the search and the
# open: another driver's character device, then a regular file, in its
# place. The program opens the name, finds that it is not the node sysfs
# gave (its dev), says so in one line and ends with status 1; nothing is
# sent to the product (host-after.sh).
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
dev=$(cat "/sys/class/scsi_generic/${sg#/dev/}/dev")
echo "$sg: sysfs dev $dev"
line="^tk930s-updater: $sg is not the node of the product found in sysfs (no character device, or another device number); nothing was sent to it\. Check the product's connection and run the updater again\.\$"
try() {
  local what=$1 mode
  for mode in A B; do
    tk930s-updater $mode </dev/null >/tmp/out 2>/tmp/err
    status=$?
    echo "--- $what: tk930s-updater $mode (exit $status)"
    cat /tmp/out /tmp/err
    [ "$status" = 1 ] || fail "$what, mode $mode: exit $status, expected 1"
    [ "$(wc -l </tmp/err)" = 1 ] || fail "$what, mode $mode: not one line on standard error"
    grep -q "$line" /tmp/err || fail "$what, mode $mode: not the line about the node"
    if [ $mode = A ]; then
      printf 'Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n' | cmp -s - /tmp/out ||
        fail "$what, mode A: more than the banner on standard output"
    else
      [ ! -s /tmp/out ] || fail "$what, mode B: printed a report"
    fi
  done
}
rm "$sg" && mknod "$sg" c 1 3 || fail "cannot put another device in place of $sg"
ls -l "$sg"
try "another driver's node (1:3)"
rm "$sg" && : >"$sg" || fail "cannot put a file in place of $sg"
try "a regular file"
[ ! -s "$sg" ] || fail "something was written into the file"
echo "refused in one line each time, nothing written"
