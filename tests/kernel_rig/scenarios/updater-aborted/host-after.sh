# The aborted reads of 0x00F7 were taken as failed: the register was never
# written and keeps 0xA0; 0x03CF ends at 0x02 as after every run.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
log=device0.log.json
reads=$(jq '[.commands[] | select(.cdb | startswith("EE01000000F704"))] | length' "$log")
writes=$(jq '[.commands[] | select(.cdb | startswith("EE01000000F705"))] | length' "$log")
[[ $reads == 2 ]] || fail "$reads reads of 0x00F7, expected 2"
[[ $writes == 0 ]] || fail "$writes writes of 0x00F7 after reads that failed"
f7=$(jq '.["0x00F7"]' registers.json)
cf=$(jq '.["0x03CF"]' registers.json)
[[ $f7 == 160 ]] || fail "0x00F7 holds $f7, expected 160 (0xA0)"
[[ $cf == 2 ]] || fail "0x03CF holds $cf, expected 2"
echo "0x00F7 read twice, never written, still 0xA0; 0x03CF at 0x02"
