# The bridge saw the unanswered read as not delivered, and the later one.
set -euo pipefail
reads=$(jq -c '[.commands[] | select(.cdb == "EE01000003CF04000100000000000000") | .delivered]' device0.log.json)
[[ $reads == '[false,true]' ]] || { echo "FAIL: register reads in the log: $reads"; exit 1; }
echo "log: the first register read not delivered, the second answered"
