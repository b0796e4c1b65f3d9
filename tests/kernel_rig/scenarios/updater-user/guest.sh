# A user without rights to the sg node: one line that says what is missing
# and how to run the program, a non-zero exit, and nothing sent to the
# product (host-after.sh).
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
ls -l "$sg"
for mode in A B; do
  su user -s /bin/sh -c "tk930s-updater $mode </dev/null >/tmp/user$mode.out 2>/tmp/user$mode.err; echo \$? >/tmp/user$mode.status"
  echo "--- as user: tk930s-updater $mode (exit $(cat /tmp/user$mode.status))"
  cat /tmp/user$mode.out /tmp/user$mode.err
  [ "$(cat /tmp/user$mode.status)" = 1 ] || fail "mode $mode exited $(cat /tmp/user$mode.status), expected 1"
  [ "$(wc -l </tmp/user$mode.err)" = 1 ] || fail "mode $mode: not one line on standard error"
  grep -q "^tk930s-updater: Cannot open $sg read-write: .*sudo.*udev rule" /tmp/user$mode.err ||
    fail "mode $mode: the line does not say what to do"
done
[ ! -s /tmp/userB.out ] || fail "mode B printed a report without rights"
echo "refused in one line, for both modes"
