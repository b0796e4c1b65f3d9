# The unanswered writes are in the log as not delivered, and the saved
# flash begins with the built-in image after the repair.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)
image=$root/build/rig-updater/generated/tk930s-test-image.bin
lost=$(jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out" and (.delivered | not))] | length' device0.log.json)
[[ $lost -gt 0 ]] || fail "no write went unanswered"
cmp -n "$(stat -c %s "$image")" "$image" flash.bin || fail "the flash was not repaired"
echo "$lost writes unanswered; the flash repaired"
