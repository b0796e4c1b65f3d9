# Mode A sent nothing; mode B's report wrote no flash and no CIS block.
set -euo pipefail
writes=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' device0.log.json)
[[ $writes == 0 ]] || { echo "FAIL: $writes flash or CIS writes"; exit 1; }
echo "no flash or CIS write reached the device"
