#!/usr/bin/env bash
# Cases of the kernel rig's rig.conf reader: every scenario's own file, the
# forms it accepts with the values they give, and the lines it refuses
# without running any of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/rig-conf.sh
source "$root/scripts/lib/rig-conf.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 cases=0

# Reads FILE with the rig's defaults and prints what it set, one key a line,
# or "refused: " and the reason (without the file's name).
read_as_rig() {
  local timeout=30 devices=("E") device_options=() processors=2
  if read_rig_conf "$1"; then
    echo "timeout=$timeout"
    printf 'devices=%s\n' "$(printf '[%s]' "${devices[@]}")"
    printf 'device_options=%s\n' "$(printf '[%s]' "${device_options[@]}")"
    echo "processors=$processors"
  else
    echo "refused: ${rig_conf_error#"$1 "}"
  fi
}

check() {
  local name=$1 text=$2 expected=$3 got
  cases=$((cases + 1))
  printf '%s' "$text" >"$work/rig.conf"
  got=$(read_as_rig "$work/rig.conf")
  if [[ $got != "$expected" ]]; then
    echo "FAIL $name"
    echo "  expected: ${expected//$'\n'/$'\n            '}"
    echo "  got:      ${got//$'\n'/$'\n            '}"
    failures=$((failures + 1))
  fi
}

# Every scenario's file is read, and names one device at least.
for conf in "$root"/tests/kernel_rig/scenarios/*/rig.conf; do
  cases=$((cases + 1))
  got=$(read_as_rig "$conf")
  if [[ $got == refused:* ]]; then
    echo "FAIL ${conf#"$root/"}: $got"
    failures=$((failures + 1))
  fi
done

# The forms that are read, and the values they give.
check "an empty file keeps the defaults" "" \
'timeout=30
devices=[E]
device_options=[]
processors=2'
check "comments, blank lines, every key, no final newline" \
'# A comment.

  # An indented one.
timeout=240
devices=("E machine.json" "G machine.json")
device_options=(--unanswered stall)
processors=12' \
'timeout=240
devices=[E machine.json][G machine.json]
device_options=[--unanswered][stall]
processors=12'
check "bare and quoted words mixed, blanks around them" \
'devices=( E  "F other_1.json"	)
device_options=(--a=1 "two words" x,y@z%)
' \
'timeout=30
devices=[E][F other_1.json]
device_options=[--a=1][two words][x,y@z%]
processors=2'
check "an empty option list" 'device_options=()' \
'timeout=30
devices=[E]
device_options=[]
processors=2'

# Lines that are refused; none of them runs.
check "an unknown key" $'timeout=20\nboot_limit=1\n' \
"refused: line 2: unknown key boot_limit (known: timeout, devices, device_options, processors)"
check "a key that would set the reader's own variables" 'dir=/tmp' \
"refused: line 1: unknown key dir (known: timeout, devices, device_options, processors)"
check "a command" $'devices=("E")\ntouch '"$work"$'/ran\n' \
"refused: line 2: not KEY=VALUE: touch $work/ran"
check "a command substitution in a value" 'timeout=$(touch '"$work"'/ran)' \
"refused: line 1: timeout must be a whole number of seconds from 1 to 9999, not '\$(touch $work/ran)'"
check "an expansion in a quoted word" 'devices=("E $HOME")' \
"refused: line 1: devices must be a list of words in ( ) on one line: (\"E \$HOME\")"
check "a command substitution in a bare word" 'device_options=(--x=$(id))' \
"refused: line 1: device_options must be a list of words in ( ) on one line: (--x=\$(id))"
check "a second command after a value" 'timeout=20; rm -rf x' \
"refused: line 1: timeout must be a whole number of seconds from 1 to 9999, not '20; rm -rf x'"
check "words run together" 'device_options=("a"b)' \
"refused: line 1: device_options must be a list of words in ( ) on one line: (\"a\"b)"
check "an array over two lines" $'devices=("E"\n"G")\n' \
"refused: line 1: devices must be a list of words in ( ) on one line: (\"E\""
check "a key set twice" $'timeout=20\ntimeout=30\n' \
"refused: line 2: timeout is set twice"
check "no processor" 'processors=0' \
"refused: line 1: processors must be a whole number from 1 to 99, not '0'"
check "a hundred processors" 'processors=100' \
"refused: line 1: processors must be a whole number from 1 to 99, not '100'"
check "processors as a command" 'processors=$(nproc)' \
"refused: line 1: processors must be a whole number from 1 to 99, not '\$(nproc)'"
check "a timeout of zero" 'timeout=0' \
"refused: line 1: timeout must be a whole number of seconds from 1 to 9999, not '0'"
check "no device" 'devices=()' \
"refused: line 1: devices names no device"
check "as many devices as the guest has ports" 'devices=(E F G H I J K L M N O P Q R S)' \
'timeout=30
devices=[E][F][G][H][I][J][K][L][M][N][O][P][Q][R][S]
device_options=[]
processors=2'
check "one device more than the guest has ports" 'devices=(E F G H I J K L M N O P Q R S T)' \
"refused: line 1: devices names 16 devices; the guest has ports for 15"
check "a machine file outside the scenario's folder" 'devices=("E ../machine.json")' \
"refused: line 1: a device is a drive letter and an optional machine file name in the scenario's folder, not 'E ../machine.json'"
check "a hidden machine file name" 'devices=("E .x")' \
"refused: line 1: a device is a drive letter and an optional machine file name in the scenario's folder, not 'E .x'"
check "a lower-case letter" 'devices=("e")' \
"refused: line 1: a device is a drive letter and an optional machine file name in the scenario's folder, not 'e'"
check "three words in a device" 'devices=("E a.json b.json")' \
"refused: line 1: a device is a drive letter and an optional machine file name in the scenario's folder, not 'E a.json b.json'"
if [[ -e $work/ran ]]; then
  echo "FAIL a refused line ran"
  failures=$((failures + 1))
fi

# The reader sets nothing but its three keys: no new variable, and none of
# the rig's own changed.
cases=$((cases + 1))
unset timeout devices device_options processors rig_conf_error
dir=/rig/dir name=scenario run=/rig/run limit=7 line=kept
printf 'timeout=5\ndevices=("E")\nprocessors=3\n' >"$work/rig.conf"
names_before=$(compgen -v | LC_ALL=C sort)
read_rig_conf "$work/rig.conf"
new_names=$(comm -13 <(echo "$names_before") <(compgen -v | LC_ALL=C sort) |
  grep -Evx 'names_before|timeout|devices|processors|rig_conf_error|BASH_.*|_' || true)
kept="$dir $name $run $limit $line"
if [[ -n $new_names || $kept != "/rig/dir scenario /rig/run 7 kept" || $timeout != 5 || $processors != 3 ]]; then
  echo "FAIL the reader set variables beyond its keys: new ${new_names//$'\n'/ }; kept $kept"
  failures=$((failures + 1))
fi

echo "rig.conf reader: $cases cases, $failures failed"
[[ $failures -eq 0 ]]
