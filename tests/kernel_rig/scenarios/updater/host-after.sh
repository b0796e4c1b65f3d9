# The saved flash begins with the image built into the program and the CIS
# block is the one the product had.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)
image=$root/build/rig-updater/generated/tk930s-test-image.bin
size=$(stat -c %s "$image")
cmp -n "$size" "$image" flash.bin || fail "the flash does not begin with the built-in image"
cmp initial-cis.bin cis.bin || fail "the CIS block changed"
log=device0.log.json
writes() { jq '[.commands[] | select(.cdb | startswith("EE80")) | select(.dir == "out")] | length' "$log"; }
[[ $(writes) -gt 0 ]] || fail "no flash writes in the log"
echo "flash: the built-in image ($size bytes) at its start; CIS as before; $(writes) flash and CIS block writes"
