# The product on sr0 got the update; the other one got no vendor command at
# all (only what the kernel sends to any drive).
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
first=$(sed -n 's/^rig: | first: device //p' console.txt)
[[ $first == 0 || $first == 1 ]] || fail "the guest named no first device"
other=$((1 - first))
vendor() { jq '[.commands[] | select(.cdb | startswith("EE"))] | length' "device$1.log.json"; }
writes=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' "device$first.log.json")
[[ $writes -gt 0 ]] || fail "device $first got no writes"
[[ $(vendor "$other") == 0 ]] || fail "device $other got $(vendor "$other") vendor commands"
[[ $(jq -r '.products[0].flashVersion' "device$other.log.json") != 3.20.13.3 ]] || fail "device $other was updated"
echo "device $first: $writes writes; device $other: no vendor command"
