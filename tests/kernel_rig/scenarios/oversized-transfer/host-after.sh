# None of the refused commands reached the bridge: the log holds only the
# kernel's own commands and the two answered afterwards, none of them with
# more than 64 KiB, and no flash command at all.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
log=device0.log.json
large=$(jq '[.commands[] | select(.dataLength > 65536)] | length' "$log")
[[ $large == 0 ]] || fail "$large commands of more than 64 KiB reached the bridge"
flash=$(jq '[.commands[] | select(.cdb | startswith("EE80"))] | length' "$log")
[[ $flash == 0 ]] || fail "$flash flash commands reached the bridge"
jq -e '[.commands[] | select(.cdb == "EE01000003CF04000100000000000000" and .status == 0)] | length == 1' "$log" \
  >/dev/null || fail "the register read afterwards is not in the log"
echo "log: no refused command reached the bridge; the register read afterwards did"
