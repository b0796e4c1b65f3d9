# After the three runs: each wrote the CIS block back after its last flash
# write and before bridge access was closed; every block written is the one
# the product holds at the end; three read-backs of each run failed and its
# fourth was good; the registers as the teardown leaves them.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
log=device0.log.json
jq -e '. == {"0x00F7": 0, "0x03CF": 2}' registers.json >/dev/null ||
  fail "registers after the teardown: $(jq -c . registers.json)"
# O: bridge access opened, W: flash writes, C: CIS writes (one a pass), X: closed.
order=$(jq -r '[.commands[] | select(.dir == "out") |
  if (.cdb | startswith("EE01000003CF")) then (if .dataOut == "00" then "O" else "X" end)
  elif (.cdb | startswith("EE80000000008001")) then "C"
  elif (.cdb | test("^EE80[0-9A-F]{8}81")) then "W"
  else empty end] | join("")' "$log" | tr -s WC)
[[ $order == OWCXOWCXOWCX ]] || fail "the order of the writes: $order"
blocks=$(jq -r '[.commands[] | select(.cdb | startswith("EE80000000008001")) | select(.dir == "out") |
  select(.delivered and .status == 0) | .dataOut] | unique | .[]' "$log")
held=$(od -An -tx1 -v cis.bin | tr -d ' \n' | tr a-f A-F)
[[ $blocks == "$held" ]] || fail "the CIS blocks written are not the one the product holds"
failed=$(jq '[.commands[] | select(.cdb | startswith("EE80000000008001")) | select(.dir == "in" and .status == 2)] | length' "$log")
good=$(jq '[.commands[] | select(.cdb | startswith("EE80000000008001")) | select(.dir == "in" and .status == 0)] | length' "$log")
[[ $failed == 9 && $good == 9 ]] || fail "CIS reads: $failed failed, $good good (expected 9 and 9)"
echo "three CIS restores, each before the teardown: $order; the block written is the one held"
