#!/usr/bin/env bash
# The Windows program imports only functions on the documented list, every
# one of which Windows 98 (and its msvcrt.dll) provides, and the list and
# its document name the same functions.
# Usage: check_imports.sh EXE OBJDUMP ALLOWED_LIST DOC
set -euo pipefail
exe=$1
objdump=$2
list=$3
doc=$4
fail=0

# "DLL function" pairs, DLL names in upper case; an import by ordinal shows
# as "<ordinal N>".
imports=$("$objdump" -p "$exe" | awk '
  /^[[:space:]]*DLL Name:/ { dll = toupper($3); next }
  /^[[:space:]]*$/ { next }
  /^[^\t ]/ { dll = "" }
  dll != "" && /^\t[0-9a-f]+\t/ {
    n = split($0, f, "\t"); entry = f[n]; sub(/^ *[0-9]+ +/, "", entry)
    if (entry ~ /^ *[0-9]+ *$/ || entry == "") entry = "<ordinal " entry ">"
    print dll " " entry
  }' | sort -u)
[[ -n $imports ]] || { echo "FAIL: no imports found in $exe"; exit 1; }

allowed=$(grep -v '^[[:space:]]*#' "$list" | awk 'NF { print toupper($1) " " $2 }' | sort -u)
documented=$(awk -F'|' 'NF >= 5 && $2 ~ /\.dll/ {
    gsub(/[ `]/, "", $2); gsub(/[ `]/, "", $3); print toupper($2) " " $3 }' "$doc" | sort -u)

unlisted=$(comm -23 <(echo "$imports") <(echo "$allowed"))
if [[ -n $unlisted ]]; then
  echo "FAIL: imports that are not on $list (check each against Windows 98, then list and document it):"
  sed 's/^/  /' <<<"$unlisted"
  fail=1
fi
if [[ $allowed != "$documented" ]]; then
  echo "FAIL: $list and the table of $doc differ:"
  diff <(echo "$allowed") <(echo "$documented") | sed -n 's/^</  only in the list:/p; s/^>/  only in the document:/p'
  fail=1
fi
unused=$(comm -13 <(echo "$imports") <(echo "$allowed"))
if [[ -n $unused ]]; then
  echo "note: listed but no longer imported (remove them from the list and the document):"
  sed 's/^/  /' <<<"$unused"
fi
[[ $fail == 0 ]] || exit 1
echo "ok: $(wc -l <<<"$imports") imported functions, all on the list:"
awk '{ n[$1]++ } END { for (d in n) printf "  %s %d\n", d, n[d] }' <<<"$imports" | sort
