#!/usr/bin/env bash
# Runs the Windows program under Wine, with no display, in modes A, B and C.
# Wine's machine has no product, so every mode ends in the no-product line;
# only mode A prints the banner. The exit status is 0 in every mode.
set -uo pipefail
exe=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

banner=$'Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\n'
none=$'Applicable products could not be found.\n'
status=0
check() {
  local expected=$1; shift
  local out rc
  out=$(cd "$WINEPREFIX" && timeout 120 wine "$exe" "$@" </dev/null 2>/dev/null; echo "rc=$?")
  rc=${out##*rc=}
  out=${out%rc=*}
  out=${out//$'\r'/}
  if [[ $rc != 0 ]]; then
    echo "FAIL: mode '$*' exited with $rc"; status=1
  elif [[ $out != "$expected" ]]; then
    echo "FAIL: mode '$*' printed:"; printf '%s' "$out" | od -c | head -20; status=1
  else
    echo "ok: mode '$*'"
  fi
}
check "$banner$none" A
check "$none" B
check "$none" C 'C:\no such dir\TK930S.bin'
check "$banner$none"
exit $status
