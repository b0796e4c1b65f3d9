# Each product runs the new firmware, and each run opened bridge access,
# wrote the flash, wrote the CIS block back and closed access, in that order
# and once: none was cut short by the signal or began again.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
for i in 0 1 2; do
  log=device$i.log.json
  version=$(jq -r '.products[0].flashVersion' "$log")
  [[ $version == 3.20.13.3 ]] || fail "device $i is at $version"
  # O: bridge access opened, W: flash writes, C: the CIS write, X: closed.
  order=$(jq -r '[.commands[] | select(.dir == "out") |
    if (.cdb | startswith("EE01000003CF")) then (if .dataOut == "00" then "O" else "X" end)
    elif (.cdb | startswith("EE80000000008001")) then "C"
    elif (.cdb | test("^EE80[0-9A-F]{8}81")) then "W"
    else empty end] | join("")' "$log" | tr -s WC)
  [[ $order == OWCX ]] || fail "device $i: the order of the writes: $order"
  echo "device $i: $version, $order"
done
