# Nothing of the program reached the device: no vendor command in its log.
set -euo pipefail
vendor=$(jq '[.commands[] | select(.cdb | startswith("EE"))] | length' device0.log.json)
[[ $vendor == 0 ]] || { echo "FAIL: $vendor vendor commands reached the device"; exit 1; }
echo "no vendor command reached the device"
