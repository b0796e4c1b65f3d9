# sg3_utils against the product: sg_inq prints its INQUIRY strings, sg_raw
# reads a register through the bridge's vendor command and writes and reads
# back one 4 KiB flash chunk. host-after.sh checks the model's flash.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"

sg_inq "$sg" >/tmp/inq 2>&1 || { cat /tmp/inq; fail "sg_inq failed"; }
for line in "Vendor identification: Tavik" "Product identification: TK930S" \
            "Product revision level: 1.00" "Peripheral device type: cd/dvd"; do
  grep -q "$line" /tmp/inq || { cat /tmp/inq; fail "sg_inq did not print '$line'"; }
done
echo "sg_inq: $(grep -E 'Vendor|Product|revision' /tmp/inq | tr -s ' ' | tr '\n' ';')"

sg_raw -r 1 -o /tmp/register "$sg" $(rig_register_read "00 00 00 F7") 2>/tmp/raw ||
  { cat /tmp/raw; fail "register read failed"; }
value=$(od -An -tx1 /tmp/register | tr -d ' \n')
[ "$value" = a5 ] || fail "register 0x00F7 read as '$value', expected a5"
echo "register 0x00F7: $value"

# Chunk 3 (0x3000) of the flash: written with a pattern, read back.
printf '%s' $(seq -w 0 1023) >/tmp/pattern
sg_raw -s 4096 -i /tmp/pattern "$sg" $(rig_flash_cdb "00 00 30 00" 00) 2>/tmp/raw ||
  { cat /tmp/raw; fail "flash write failed"; }
sg_raw -r 4096 -o /tmp/back "$sg" $(rig_flash_cdb "00 00 30 00" 01) 2>/tmp/raw ||
  { cat /tmp/raw; fail "flash read failed"; }
cmp /tmp/pattern /tmp/back || fail "chunk 3 read back differs from what was written"
echo "flash chunk 0x3000: written and read back"

# Round trips through the kernel, printed for the record (not judged):
# sg_turs times 200 TEST UNIT READY commands itself; sg_raw runs of the
# vendor command are timed against runs that stop before sending
# (--enumerate), so that what is left is the command's own time.
sg_turs -n 200 -t "$sg" 2>&1 | grep -i -E 'time|operations' | sed 's/^/round trip TUR: /'
per_run() {
  start=$(rig_uptime)
  for i in $(seq 20); do sg_raw "$@" >/dev/null 2>&1; done
  awk -v a="$start" -v b="$(rig_uptime)" 'BEGIN { printf "%.1f", (b - a) * 1000 / 20 }'
}
idle=$(per_run -e "$sg" 12 00 00 00 60 00)
for what in "inquiry:96:12 00 00 00 60 00" "register-read:1:$(rig_register_read "00 00 03 CF")" \
            "flash-read-4k:4096:$(rig_flash_cdb "00 00 10 00" 01)"; do
  label=${what%%:*} rest=${what#*:}
  busy=$(per_run -r "${rest%%:*}" -o /dev/null "$sg" ${rest#*:})
  echo "round trip $label: $busy ms per sg_raw run, $idle ms without the command: $(awk -v a="$busy" -v b="$idle" 'BEGIN { printf "%.1f", a - b }') ms"
done
