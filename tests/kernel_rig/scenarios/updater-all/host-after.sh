# The first product is back on its old firmware, the second kept its own
# (its writes were never stored), the third runs the new one.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
version() { jq -r '.products[0].flashVersion' "device$1.log.json"; }
[[ $(version 0) == 3.20.12.5 ]] || fail "device 0 is at $(version 0)"
[[ $(version 1) == 3.20.11.0 ]] || fail "device 1 is at $(version 1)"
[[ $(version 2) == 3.20.13.3 ]] || fail "device 2 is at $(version 2)"
for i in 0 1 2; do
  writes=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' "device$i.log.json")
  [[ $writes -gt 0 ]] || fail "device $i got no writes"
done
echo "devices: 3.20.12.5 (restored), 3.20.11.0 (never stored), 3.20.13.3"
