# The chosen product got the update; the other one got no vendor command at
# all (only what the kernel sends to any drive).
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
chosen=$(sed -n 's/^rig: | chosen: device \([01]\).*/\1/p' console.txt)
[[ $chosen == 0 || $chosen == 1 ]] || fail "the guest named no chosen device"
other=$((1 - chosen))
vendor() { jq '[.commands[] | select(.cdb | startswith("EE"))] | length' "device$1.log.json"; }
writes=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' "device$chosen.log.json")
[[ $writes -gt 0 ]] || fail "device $chosen got no writes"
[[ $(vendor "$other") == 0 ]] || fail "device $other got $(vendor "$other") vendor commands"
[[ $(jq -r '.products[0].flashVersion' "device$chosen.log.json") == 3.20.13.3 ]] || fail "device $chosen was not updated"
echo "device $chosen: $writes writes; device $other: no vendor command"
