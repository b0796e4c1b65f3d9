# The backup run read chunk 0 more than once: its first read was the one
# that came back altered.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
reads=$(jq '[.commands[] | select(.cdb == "EE800000000081100000000100350000")] | length' device0.log.json)
# sg_raw three times (before, unchanged, after), the update's first read,
# its confirming read and the third that agreed with it, and the read-back
# of the programming pass.
[[ $reads == 7 ]] || fail "chunk 0 was read $reads times"
[[ $(jq -r '.products[0].flashVersion' device0.log.json) == 3.20.13.3 ]] || fail "not updated"
echo "chunk 0: read $reads times; the product updated"
