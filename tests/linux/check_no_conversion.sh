#!/bin/sh
# Checks from its symbols that the Linux program converts no text at run
# time: no call of iconv (which loads code page modules from the system)
# and no message box imitation; its dialogs print their characters as they
# are. Usage: check_no_conversion.sh PROGRAM [NM]
set -eu
program=$1
nm=${2:-nm}
symbols=$("$nm" "$program") || { echo "$nm could not read $program"; exit 1; }
if [ -z "$symbols" ]; then
  echo "$program has no symbols to check"
  exit 1
fi
found=$(printf '%s\n' "$symbols" | grep -E 'iconv|MessageBox' || true)
if [ -n "$found" ]; then
  echo "$program holds symbols of run-time conversion or message boxes:"
  printf '%s\n' "$found"
  exit 1
fi
echo "$program: no iconv, no message box"
