# The host preset's build carries the generated test image without leave:
# it reports the product (mode B) but refuses mode A in one line with exit
# status 1, before anything is sent (host-after.sh).
. /rig/lib.sh
printf 'y\n' | tk930s-updater-host-build A >/tmp/a.out 2>/tmp/a.err
status=$?
cat /tmp/a.out /tmp/a.err
[ "$status" = 1 ] || fail "mode A exited $status, expected 1"
grep -q "^tk930s-updater: this build carries the generated test image, not firmware" /tmp/a.err ||
  fail "mode A did not say why it refused"
grep -q "FW update execute." /tmp/a.out && fail "mode A went on"
tk930s-updater-host-build B </dev/null >/tmp/b.out 2>/tmp/b.err || fail "mode B exited $?"
grep -qx " VER : 3.20.12.5" /tmp/b.out || { cat /tmp/b.out; fail "mode B did not report the product"; }
echo "mode A refused, mode B reported"
