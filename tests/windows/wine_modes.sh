#!/usr/bin/env bash
# Runs the Windows program under Wine, with no display, in modes A, B and C
# and with no argument. Wine's machine has no product, so every mode ends in
# the no-product line (its dialog returns at once without a display); mode A
# and no argument print the banner first. The exit status is 0 every time.
# Then the options: --help and --version print and end with 0 before any
# drive is looked at, and an unknown option or mode ends with 2.
# Usage: wine_modes.sh EXE PREFIX [WINE]
set -uo pipefail
exe=$1
source "$(dirname "$0")/wine_env.sh" "$2" "${3:-wine}"

# Normally the test fixture has prepared the prefix; run alone, do it here.
if ! wine_prefix_ready; then
  echo "FAIL: could not prepare the Wine prefix $WINEPREFIX"
  exit 1
fi

banner=$'Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n'
none=$'Applicable products could not be found.\n'
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
check() {
  check_rc 0 "$@"
}
check_rc() {
  local want_rc=$1 expected=$2; shift 2
  local out rc label="mode '$*'"
  [[ $# -gt 0 ]] || label="no argument"
  # The current directory holds no TK930S.bin.
  out=$(cd "$WINEPREFIX" && timeout -k 10 120 "$wine" "$exe" "$@" </dev/null 2>"$errors"; echo "rc=$?")
  rc=${out##*rc=}
  out=${out%rc=*}
  out=${out//$'\r\n'/$'\n'}  # the console's text mode writes CRLF
  if [[ $rc == 124 || $rc == 137 ]]; then
    echo "FAIL: $label did not end within 120 seconds"; status=1
  elif [[ $rc != "$want_rc" ]]; then
    echo "FAIL: $label exited with $rc"; head -c 2000 "$errors"; status=1
  elif [[ $out != "$expected" ]]; then
    echo "FAIL: $label printed:"; printf '%s' "$out" | od -c | head -20
    echo "expected:"; printf '%s' "$expected" | od -c | head -20; status=1
  else
    echo "ok: $label"
  fi
}
check "$banner$none" A
check "$none" B
check "$none" C 'C:\no such dir\TK930S.bin'
check "$none" C
check "$banner$none"
check "$banner$none" -- A
check "$none" -- B

version=$'tk930s-updater 3.20.13.3\nbuilt-in image: 3.20.13.3, 27319 bytes, the generated test image (not firmware: never write it to a real product)\n'
check "$version" --version
check_rc 2 "" --bogus A
check_rc 2 "" -- X
help=$(cd "$WINEPREFIX" && timeout -k 10 120 "$wine" "$exe" --help </dev/null 2>/dev/null; echo "rc=$?")
help=${help//$'\r\n'/$'\n'}
if [[ $help == "Usage: tk930s-updater [options] [A|B|C [image file]]"$'\n'*$'\n  --version '*$'\n  2            '*"rc=0" ]]; then
  echo "ok: --help"
else
  echo "FAIL: --help printed:"; printf '%s\n' "$help" | head -30; status=1
fi
exit $status
