# Commands announcing a data transfer larger than the product ever moves
# (64 KiB) are refused without being run: usb-storage sees the data
# endpoint stall, clears it and reads a failed status, and its REQUEST
# SENSE gets ILLEGAL REQUEST, INVALID FIELD IN CDB. The device needs no
# reset, and the next commands are answered.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
resets=$(dmesg | grep -c -i 'reset' || true)

refused() {  # WHAT SG_RAW-ARGUMENTS...
  what=$1; shift
  if sg_raw "$@" >/tmp/raw 2>&1; then cat /tmp/raw; fail "$what succeeded"; fi
  grep -q -i "illegal request" /tmp/raw || { cat /tmp/raw; fail "$what: no ILLEGAL REQUEST"; }
  grep -q -i "invalid field in cdb" /tmp/raw || { cat /tmp/raw; fail "$what: no INVALID FIELD IN CDB"; }
  echo "$what: $(grep -i -m1 'sense key\|illegal' /tmp/raw | tr -s ' ')"
}
refused "INQUIRY reading 80 KiB" -r 81920 -o /dev/null "$sg" 12 00 00 00 24 00
refused "flash read of 80 KiB" -r 81920 -o /dev/null "$sg" $(rig_flash_cdb "00 00 10 00" 01)
head -c 81920 /dev/zero >/tmp/zeros
refused "flash write of 80 KiB" -s 81920 -i /tmp/zeros "$sg" $(rig_flash_cdb "00 00 30 00" 00)

if [ "$(dmesg | grep -c -i 'reset' || true)" != "$resets" ]; then
  dmesg | grep -i reset | tail -3
  fail "the kernel reset the device"
fi
sg_inq "$sg" >/tmp/inq 2>&1 || { cat /tmp/inq; fail "INQUIRY afterwards failed"; }
grep -q "Vendor identification: Tavik" /tmp/inq || fail "INQUIRY afterwards: no vendor"
sg_raw -r 1 -o /tmp/register "$sg" $(rig_register_read "00 00 03 CF") 2>/tmp/raw ||
  { cat /tmp/raw; fail "the register read afterwards failed"; }
value=$(od -An -tx1 /tmp/register | tr -d ' \n')
[ "$value" = 02 ] || fail "register 0x03CF read as '$value'"
echo "afterwards, without a reset: INQUIRY and register 0x03CF ($value) answered"
