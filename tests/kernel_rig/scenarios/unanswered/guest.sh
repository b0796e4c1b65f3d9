# A command the device never answers comes back within its timeout with a
# transport error; the kernel resets the device, and the next INQUIRY and
# the next register read succeed.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
start=$(rig_uptime)
if sg_raw -t 3 -r 1 -o /tmp/register "$sg" $(rig_register_read "00 00 03 CF") >/tmp/raw 2>&1; then
  cat /tmp/raw
  fail "the unanswered register read succeeded"
fi
took=$(rig_elapsed "$start")
cat /tmp/raw
echo "unanswered command returned after $took"
awk -v t="${took%s}" 'BEGIN { exit !(t >= 2.9 && t < 10) }' || fail "it took $took with a 3 s timeout"
grep -q -i -E 'transport|host' /tmp/raw || fail "sg_raw reported no transport error"
dmesg | grep -i -E 'reset|abort' | tail -5
dmesg | grep -q -i 'reset' || fail "the kernel did not reset the device"

sg_inq "$sg" >/tmp/inq 2>&1 || { cat /tmp/inq; fail "INQUIRY after the reset failed"; }
grep -q "Vendor identification: Tavik" /tmp/inq || fail "INQUIRY after the reset: no vendor"
sg_raw -r 1 -o /tmp/register "$sg" $(rig_register_read "00 00 03 CF") 2>/tmp/raw ||
  { cat /tmp/raw; fail "the register read after the reset failed"; }
value=$(od -An -tx1 /tmp/register | tr -d ' \n')
[ "$value" = 02 ] || fail "register 0x03CF read as '$value' after the reset"
echo "after the reset: INQUIRY and register 0x03CF ($value) answered"
