#!/usr/bin/env bash
# Runs the Windows program under Wine, with no display, in modes A, B and C
# and with no argument. Wine's machine has no product, so every mode ends in
# the no-product line (its dialog returns at once without a display); mode A
# and no argument print the banner first. The exit status is 0 every time.
# Then the options: --help and --version print and end with 0 before any
# drive is looked at, and an unknown option or mode ends with 2. Last the
# unattended options: --yes ends by itself without calling a message box
# (Wine's relay trace shows every call), the notice's text on standard
# error; --json prints the one report; --log appends its lines; --drive
# names a drive that is not the product; each ends with the no-product
# status 3.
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

version=$'tk930s-updater 1.0.0\nbuilt-in image: 3.20.13.3, 27319 bytes, the generated test image (not firmware: never write it to a real product)\n'
check "$version" --version
check_rc 2 "" --bogus A
check_rc 2 "" -- X
# Windows switches: an unknown one is refused (a packager's guess at a
# silent switch must not pass for success); /? is the help.
check_rc 2 "" /S
check_rc 2 "" /quiet A
check_rc 2 "" --help B
for switch in --help '/?'; do
  help=$(cd "$WINEPREFIX" && timeout -k 10 120 "$wine" "$exe" "$switch" </dev/null 2>/dev/null; echo "rc=$?")
  help=${help//$'\r\n'/$'\n'}
  if [[ $help == "Usage: tk930s-updater [options] [A|B|C [image file]]"$'\n'*$'\n  --version '*$'\n  2            '*"rc=0" ]]; then
    echo "ok: $switch"
  else
    echo "FAIL: $switch printed:"; printf '%s\n' "$help" | head -30; status=1
  fi
done

# Counts the message box calls of one run in Wine's relay trace; prints the
# run's exit status and the count.
box_calls() {
  local rc
  (cd "$WINEPREFIX" && WINEDEBUG=trace+relay timeout -k 10 30 "$wine" "$exe" "$@" </dev/null \
     2>&1 >/dev/null | grep -ac 'Call user32.MessageBox'; exit "${PIPESTATUS[0]}")
}
calls=$(box_calls A); rc=$?
if [[ $rc == 0 && $calls -ge 1 ]]; then
  echo "ok: without --yes the notice is a message box ($calls call)"
else
  echo "FAIL: mode A: exit status $rc, $calls message box calls"; status=1
fi
calls=$(box_calls --yes A); rc=$?
if [[ $rc == 3 && $calls == 0 ]]; then
  echo "ok: --yes A ends by itself with status 3 and no message box"
else
  echo "FAIL: --yes A: exit status $rc (124: held), $calls message box calls"; status=1
fi

notice=$'このプログラムで利用可能なドライブがありません。'
run_options() {  # out, err and rc of one run with options
  (cd "$WINEPREFIX" && timeout -k 10 30 "$wine" "$exe" "$@" </dev/null >"$errors.out" 2>"$errors"; echo $? >"$errors.rc")
  opt_out=$(<"$errors.out"); opt_out=${opt_out//$'\r'/}
  opt_err=$(<"$errors"); opt_err=${opt_err//$'\r'/}
  opt_rc=$(<"$errors.rc")
}
# The notice in Japanese whatever Wine's own language is.
run_options --yes --lang ja A
if [[ $opt_rc == 3 && $opt_out == "$banner${none%$'\n'}" && $opt_err == *"$notice"* ]]; then
  echo "ok: --yes --lang ja A: console on stdout, the notice's text on stderr"
else
  echo "FAIL: --yes --lang ja A: status $opt_rc, out: $opt_out, err: $opt_err"; status=1
fi
run_options --yes --json A
if [[ $opt_rc == 3 && $opt_out == '{"version":1,'*'"outcome":"no-product","exitStatus":3,"location":null,"product":null,'*'}' &&
      $opt_out != *$'\n'* && $opt_err == "$banner$none"* ]]; then
  echo "ok: --yes --json A: one JSON object on stdout, console on stderr"
else
  echo "FAIL: --yes --json A: status $opt_rc, out: $opt_out, err: $opt_err"; status=1
fi
log="$WINEPREFIX/drive_c/tk930s-wine-test.log"
rm -f "$log"
run_options --yes --log 'C:\tk930s-wine-test.log' --backup 'C:\tk930s-wine-test.bin' B
if [[ $opt_rc == 3 && -f $log && ! -e $WINEPREFIX/drive_c/tk930s-wine-test.bin ]] &&
   grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z outcome: no-product, exit status 3' "$log"; then
  echo "ok: --log appends its events; no backup without a product"
else
  echo "FAIL: --log: status $opt_rc, log: $(cat "$log" 2>&1)"; status=1
fi
rm -f "$log"
# The outputs never land on what the run reads, compared by the Windows
# side's own calls: nothing is created and nothing is looked for.
same="$WINEPREFIX/drive_c/tk930s-wine-same.bin"
rm -f "$same"
run_options --yes --log 'C:\tk930s-wine-same.bin' --backup 'c:/TK930S-WINE-SAME.BIN' B
if [[ $opt_rc == 2 && ! -e $same &&
      $opt_err == 'tk930s-updater: log "C:\tk930s-wine-same.bin" cannot be used: it is the backup file' ]]; then
  echo "ok: a log and a backup of one name are refused before either is made"
else
  echo "FAIL: --log X --backup X: status $opt_rc, err: $opt_err"; status=1
fi
image="$WINEPREFIX/drive_c/tk930s-wine-image.bin"
head -c 28000 /dev/zero >"$image"
run_options --yes --log 'C:\tk930s-wine-image.bin' C 'C:\TK930S-WINE-IMAGE.BIN'
if [[ $opt_rc == 2 && $(stat -c %s "$image") == 28000 &&
      $opt_err == 'tk930s-updater: log "C:\tk930s-wine-image.bin" cannot be used: it is the image file' ]]; then
  echo "ok: a log over the image file is refused and the image left as it was"
else
  echo "FAIL: --log over the image: status $opt_rc, err: $opt_err"; status=1
fi
rm -f "$image" "$errors.out" "$errors.rc"
run_options --yes --drive Q: A
if [[ $opt_rc == 3 && $opt_err == 'tk930s-updater: device "Q:" is not the product' ]]; then
  echo "ok: --drive Q: is not the product"
else
  echo "FAIL: --drive Q:: status $opt_rc, err: $opt_err"; status=1
fi
exit $status
