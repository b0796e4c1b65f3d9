# What the device was left with after updates whose console output was cut
# short: the flash begins with the built-in image, the CIS block is the one
# the product had, the registers are as the teardown leaves them, only the
# runs' own commands reached the device, every run's bridge access was
# opened and closed, and each update (UPDATES of them, default 3) wrote,
# read back and compared eight chunks and restored the CIS block.
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
root=$(cd "$(dirname "$0")/../../../.." && pwd)
image=$root/build/rig-updater/generated/tk930s-test-image.bin
updates=${UPDATES:-3}
cmp -n "$(stat -c %s "$image")" "$image" flash.bin || fail "the flash does not begin with the built-in image"
cmp initial-cis.bin cis.bin || fail "the CIS block changed"
jq -e '. == {"0x00F7": 0, "0x03CF": 2}' registers.json >/dev/null ||
  fail "registers after the teardown: $(jq -c . registers.json)"
log=device0.log.json
others=$(jq '[.commands[] | select((.cdb | startswith("12") or startswith("EE")) | not)] | length' "$log")
[[ $others -eq 0 ]] || fail "$others commands that are neither INQUIRY nor the bridge's"
# One letter per bridge command: O and C open and close access (0x03CF := 00
# and := 02), W and R write and read a 4 KiB chunk, S writes the CIS block.
tokens=$(jq -r '[.commands[] | select(.cdb | startswith("EE")) |
  if (.cdb | startswith("EE01000003CF")) and .dir == "out" then
    (if .dataOut == "00" then "O" elif .dataOut == "02" then "C" else "?" end)
  elif (.cdb | startswith("EE80")) and .dataLength == 4096 then (if .dir == "out" then "W" else "R" end)
  elif (.cdb | startswith("EE80")) and .dataLength == 256 and .dir == "out" then "S"
  else "" end] | join("")' "$log")
[[ $tokens =~ ^(O[^OC]*C)+$ ]] || fail "a run's bridge access was not closed: $tokens"
complete=$(grep -o 'O[^OC]*C' <<<"$tokens" | grep -c '^O[^OCW]*WWWWWWWWRRRRRRRR[^OCW]*S[^OCW]*C$' || true)
[[ $complete -eq $updates ]] || fail "$complete complete updates, expected $updates: $tokens"
runs=$(tr -cd O <<<"$tokens" | wc -c)
echo "flash: the built-in image; CIS as before; registers $(jq -c . registers.json); $runs runs opened and closed bridge access, $complete wrote, verified and restored the CIS block"
