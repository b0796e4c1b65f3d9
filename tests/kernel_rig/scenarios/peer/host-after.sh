# The model's flash changed exactly as the log shows: one flash write, of
# the guest's pattern at 0x3000, and nothing else changed.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
log=device0.log.json
printf '%s' $(seq -w 0 1023) >pattern
hex() { od -An -v -tx1 "$1" | tr -d ' \n' | tr a-f A-F; }

writes=$(jq -r '[.commands[] | select(.cdb | startswith("EE80")) | select(.cdb[22:24] == "00")] | length' "$log")
[[ $writes == 1 ]] || fail "$writes flash writes in the log, expected 1"
jq -e --arg cdb EE800000300081100000000000350000 --arg data "$(hex pattern)" \
  '[.commands[] | select(.cdb == $cdb and .dataOut == $data and .status == 0 and .delivered)] | length == 1' \
  "$log" >/dev/null || fail "the log has no good write of the pattern at 0x3000"
jq -e --arg cdb EE800000300081100000000100350000 \
  '[.commands[] | select(.cdb == $cdb and .status == 0)] | length == 1' "$log" >/dev/null ||
  fail "the log has no good read of 0x3000"

[[ $(jq -r '.products[0].flash' "$log") == "$(hex flash.bin)" ]] || fail "the log's final flash is not the saved one"
cmp <(dd if=flash.bin bs=4096 skip=3 count=1 status=none) pattern || fail "chunk 3 of the saved flash is not the pattern"
outside=$( { cmp -l initial-flash.bin flash.bin || true; } | awk '$1 - 1 < 12288 || $1 - 1 >= 16384' | wc -l)
[[ $outside == 0 ]] || fail "$outside bytes outside chunk 3 changed"
echo "model flash: chunk 0x3000 holds the pattern, the other 28 KiB unchanged"
