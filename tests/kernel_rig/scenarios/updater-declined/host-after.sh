# No flash write and no CIS write reached the product; its flash is still
# the default one (version 3.20.12.5, as the log reports).
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
log=device0.log.json
writes=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' "$log")
[[ $writes == 0 ]] || fail "$writes flash or CIS writes reached the device"
[[ $(jq -r '.products[0].flashVersion' "$log") == 3.20.12.5 ]] || fail "the flash version changed"
echo "nothing written: the flash holds $(jq -r '.products[0].flashVersion' "$log")"
