# No device got a vendor command: --list reads the INQUIRY alone.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
for i in 0 1 2; do
  vendor=$(jq '[.commands[] | select(.cdb | startswith("EE"))] | length' "device$i.log.json")
  [[ $vendor == 0 ]] || fail "device $i got $vendor vendor commands"
  inquiries=$(jq '[.commands[] | select(.cdb | startswith("12"))] | length' "device$i.log.json")
  [[ $inquiries -gt 0 ]] || fail "device $i got no INQUIRY"
done
echo "three devices: INQUIRY only, no vendor command"
