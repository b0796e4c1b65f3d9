# After three interrupted runs (whose writes all went unanswered): the
# registers as the teardown leaves them, and each run's bridge access opened
# and closed.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
jq -e '. == {"0x00F7": 0, "0x03CF": 2}' registers.json >/dev/null ||
  fail "registers after the teardown: $(jq -c . registers.json)"
log=device0.log.json
opened=$(jq '[.commands[] | select(.cdb | startswith("EE01000003CF")) | select(.dir == "out") | .dataOut] | join(" ")' "$log")
[[ $opened == '"00 02 00 02 00 02"' ]] || fail "bridge access opened and closed: $opened"
echo "three runs torn down; registers $(jq -c . registers.json)"
